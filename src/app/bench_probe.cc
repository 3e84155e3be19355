/*
 * Lets a bench run collect frame reports from the view in a file, through one command and one
 * published topic.
 */
#include "app/bench_probe.h"

#include <cstdlib>
#include <fstream>

#include <boost/asio/post.hpp>

#include "runtime/async.h"
#include "runtime/path_text.h"

namespace tallix::app {

std::optional<std::filesystem::path> benchFramesFile() {
  const char* file = std::getenv("TALLIX_BENCH_FRAMES");
  if (!file || !*file) return std::nullopt;
  return textPath(file);
}

void startBenchProbe(bridge::Bridge& bridge, boost::asio::any_io_executor core, std::filesystem::path file) {
  bridge.commands().add("view.benchFrame", {{"frame", bridge::ArgType::Object}}, [file](const Json& args) -> Task<Json> {
    // Opened anew in append mode for each report, so earlier lines stay and each line is written
    // out when the stream closes.
    std::ofstream out(file, std::ios::app);
    out << dumpText(args.at("frame")) << '\n';
    co_return Json();
  });
  boost::asio::post(core, [&bridge] { bridge.publish("bench", Json{{"frames", true}}); });
}

}  // namespace tallix::app
