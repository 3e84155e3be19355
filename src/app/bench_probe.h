#pragma once
// A bench-only probe of what the cashier sees: with TALLIX_BENCH_FRAMES naming
// a file, the view is told a bench runs (the "bench" topic) and the frame
// times it reports with "view.benchFrame" {frame} are appended to that file,
// one JSON object a line. It goes through the bridge protocol alone, so it
// reads the same in every window host and in browser mode.
#include <filesystem>
#include <optional>

#include "bridge/bridge.h"

namespace tallix::app {

// The file named by TALLIX_BENCH_FRAMES; none when unset or empty.
std::optional<std::filesystem::path> benchFramesFile();

// Registers "view.benchFrame" and, on the core thread, publishes the topic.
void startBenchProbe(bridge::Bridge& bridge, boost::asio::any_io_executor core, std::filesystem::path file);

}  // namespace tallix::app
