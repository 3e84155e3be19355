// tallix-pos: the till. Desktop mode by default; "--browser [--port N]" serves
// the interface to a browser on 127.0.0.1 instead; "--version" prints the version.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>

#include "app/core_runtime.h"
#include "app/window_commands.h"
#include "platform/data_folders.h"
#include "platform/linux/cups_printer_system.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/secret_service_vault.h"
#include "runtime/build_settings.h"
#include "runtime/http_client.h"
#include "shell/browser_host.h"
#include "shell/desktop_host.h"
#include "shell/native_commands.h"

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
  tallix::app::CoreRuntime core;
  tallix::shell::BrowserHost host(core.bridge(), {args.port, {}});
  // The page reloads itself when told to (the window does it natively).
  core.start({false, nullptr, nullptr, [&core] { core.bridge().emitEvent("reloadDocument", tallix::Json::object()); }});
  int status = host.run();
  core.stop();
  return status;
}

int runDesktop(int argc, char** argv) {
  if (tallix::shell::DesktopHost::handOverToRunningInstance(argc, argv)) return 0;
  // The facilities outlive the core thread that calls them.
  tallix::platform::CupsPrinterSystem printers;
  tallix::platform::SecretServiceVault vault;
  tallix::platform::GioUrlOpener opener;
  tallix::HttpClient http;
  tallix::app::CoreRuntime core;
  tallix::shell::DesktopHost host(argc, argv, core.bridge());
  tallix::app::registerWindowCommands(core.commands(), host.window());
  tallix::shell::registerNativeCommands(
      core.commands(), {core.nativeWorker().executor(), printers, vault, [] { return tallix::platform::userDataDir(); },
                        opener, http, {}});
  host.setCloseRequestHandler([&core, &host] {
    // Until the shift-close dialog exists, a close request ends the process.
    boost::asio::post(core.executor(), [&host] { host.window().exitProcess(0); });
  });
  core.start({true, &host.window(), &host.clipboard(), [&host] { host.reloadDocument(); }});
  int status = host.run();
  core.stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Arguments args = parseArguments(argc, argv);
    if (args.version) {
      std::cout << tallix::build::kVersion << std::endl;
      return 0;
    }
    return args.browser ? runBrowser(args) : runDesktop(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tallix-pos: " << e.what() << std::endl;
    return 101;
  }
}
