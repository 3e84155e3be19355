/*
 * Gives the interface control of the main window's fullscreen state and of the process's end,
 * through commands that forward to one WindowControl. The handlers hold it by reference, so it
 * must outlive the table.
 */
#include "app/window_commands.h"

#include "runtime/async.h"

namespace tallix::app {
namespace {

// Any label but "main" ends the command with an error before the window is touched.
platform::WindowControl& windowByLabel(platform::WindowControl& main, const Json& args) {
  auto label = args.at("label").get<std::string>();
  if (label != kMainWindowLabel) throw bridge::CommandError("window not found: " + label);
  return main;
}

}  // namespace

void registerWindowCommands(bridge::CommandTable& table, platform::WindowControl& window) {
  using bridge::ArgType;
  table.add("setWindowFullscreen", {{"label", ArgType::String}, {"value", ArgType::Bool}},
            [&window](const Json& args) -> Task<Json> {
              auto& w = windowByLabel(window, args);
              co_await w.setFullscreen(args.at("value").get<bool>());
              co_return Json();
            });
  table.add("isWindowFullscreen", {{"label", ArgType::String}}, [&window](const Json& args) -> Task<Json> {
    auto& w = windowByLabel(window, args);
    bool on = co_await w.isFullscreen();
    co_return Json(on);
  });
  // Takes no label, since it acts on the process rather than on a window.
  table.add("exitProcess", {{"code", ArgType::Integer}}, [&window](const Json& args) -> Task<Json> {
    auto code = args.at("code").get<long long>();
    window.exitProcess(static_cast<int>(code));
    co_return Json();
  });
}

}  // namespace tallix::app
