// tallix-pos: the till. Desktop mode by default, run by tallix-pos-desktop in
// place of this process; "--browser [--port N]" serves the interface to a
// browser on 127.0.0.1 instead; "--version" prints the version. Neither of
// those two loads GTK or WebKit.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "app/bench_probe.h"
#include "app/core_runtime.h"
#include "app/frame_screens.h"
#include "app/program_main.h"
#include "app/view_facilities.h"
#include "core/core_services.h"
#include "core/updates.h"
#include "platform/data_folders.h"
#include "platform/program_image.h"
#include "runtime/build_settings.h"
#include "runtime/http_client.h"
#include "shell/browser_host.h"

namespace {

struct Arguments {
  bool version = false;
  bool browser = false;
  std::uint16_t port = 0;
};

// The desktop shell ignores its command line; only the developer modes are read.
Arguments parseArguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--version") {
      a.version = true;
    } else if (arg == "--browser") {
      a.browser = true;
    } else if (arg == "--port" && i + 1 < argc) {
      std::string value = argv[++i];
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535)
        throw std::invalid_argument("puerto no válido: " + value);
      a.port = static_cast<std::uint16_t>(port);
    }
  }
  return a;
}

int runBrowser(const Arguments& args) {
  tallix::HttpClient http;
  tallix::app::CoreRuntime core;
  tallix::shell::BrowserHost host(core.bridge(), {args.port, {}});
  tallix::app::ViewClipboard clipboard(core.bridge(), core.executor());
  tallix::app::ViewOnlineReport online;
  clipboard.registerCommands(core.commands());
  online.registerCommands(core.commands());
  // Outside the shell: no vault, no log file, no native HTTP, no updates. A
  // folder of its own keeps a browser session apart from the installed till's.
  auto setClipboard = [&clipboard](std::string text) { return clipboard.setText(std::move(text)); };
  tallix::core::CoreServices services({core.executor(), core.databaseWorker(), core.databaseWorker().executor(),
                                       tallix::platform::userDataDir() / "browser", false, nullptr, {}, {}, {},
                                       setClipboard, http, nullptr, &core.runStore(), &online});
  tallix::core::Updates updates(services, {});
  tallix::app::registerRootIntents(core.commands(), core.bridge());
  if (auto file = tallix::app::benchFramesFile()) tallix::app::startBenchProbe(core.bridge(), core.executor(), *file);
  // The page reloads itself when told to (the window does it natively).
  tallix::app::startWithScreens(
      core,
      {false, nullptr, &clipboard, [&core] { core.bridge().emitEvent("reloadDocument", tallix::Json::object()); },
       &services, &updates},
      {core.executor(), core.bridge(), services, {}, {}, {}, setClipboard, &updates});
  int status = host.run();
  core.stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return tallix::app::runProgram([&]() -> int {
    Arguments args = parseArguments(argc, argv);
    if (args.version) {
      std::cout << tallix::build::kVersion << std::endl;
      return 0;
    }
    if (args.browser) return runBrowser(args);
    tallix::platform::replaceWithSibling("tallix-pos-desktop", argv);
  });
}
