// tallix-pos: the till. Desktop mode by default; "--browser [--port N]" serves
// the interface to a browser on 127.0.0.1 instead; "--version" prints the version.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "app/core_runtime.h"
#include "app/frame_screens.h"
#include "app/view_facilities.h"
#include "app/window_commands.h"
#include "core/core_services.h"
#include "core/sign_in_presenter.h"
#include "core/root_presenter.h"
#include "core/updates.h"
#include "platform/data_folders.h"
#include "platform/linux/cups_printer_system.h"
#include "platform/linux/gio_network_monitor.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/installer_launcher.h"
#include "platform/linux/secret_service_vault.h"
#include "runtime/build_settings.h"
#include "runtime/http_client.h"
#include "shell/browser_host.h"
#include "shell/desktop_host.h"
#include "shell/native_commands.h"
#include "shell/updater.h"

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

void registerRootCommands(tallix::app::CoreRuntime& core) {
  tallix::core::RootPresenter::registerIntents(core.commands(), core.bridge());
  tallix::app::registerFrameIntents(core.commands(), core.bridge());
  tallix::core::SignInPresenter::registerIntents(core.commands(), core.bridge());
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
  tallix::core::CoreServices services({core.executor(), core.databaseWorker(), core.databaseWorker().executor(),
                                       tallix::platform::userDataDir() / "browser", false, nullptr, {}, {}, {},
                                       [&clipboard](std::string text) { return clipboard.setText(std::move(text)); },
                                       http, nullptr, &core.runStore(), &online});
  tallix::core::Updates updates(services, {});
  registerRootCommands(core);
  // The page reloads itself when told to (the window does it natively).
  core.start({false, nullptr, &clipboard,
              [&core] { core.bridge().emitEvent("reloadDocument", tallix::Json::object()); }, &services, &updates,
              tallix::app::frameFactory({core.executor(), core.bridge(), services, {}, {}, {},
                                         [&clipboard](std::string text) { return clipboard.setText(std::move(text)); },
                                         &updates}),
              tallix::core::SignInPresenter::factory(core.executor(), core.bridge(), services)});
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
  tallix::platform::linux_::PackageInstallerLauncher launcher;
  tallix::HttpClient http;
  tallix::app::CoreRuntime core;
  tallix::platform::GioNetworkMonitor network(core.executor());
  tallix::shell::DesktopHost host(argc, argv, core.bridge());
  tallix::app::registerWindowCommands(core.commands(), host.window());
  auto native = tallix::shell::registerNativeCommands(
      core.commands(), {core.nativeWorker().executor(), printers, vault, [] { return tallix::platform::userDataDir(); },
                        opener, http, {}, core.vaultWorker().executor()});
  auto coreExecutor = core.executor();
  tallix::core::CoreServices services(
      {coreExecutor, core.databaseWorker(), core.vaultWorker().executor(), tallix::platform::userDataDir(), true,
       &vault,
       // Not awaited: a failed append loses that line only.
       [native, coreExecutor](std::string line) {
         boost::asio::co_spawn(coreExecutor, native->appendLogLine(std::move(line)), boost::asio::detached);
       },
       [native](unsigned maxLines) -> tallix::Task<std::optional<std::string>> {
         try {
           co_return co_await native->readLogFile(maxLines);
         } catch (const std::exception&) {
           co_return std::nullopt;
         }
       },
       [native](tallix::Json request) { return native->nativeHttpRequest(std::move(request)); },
       [&host](std::string text) { return host.clipboard().setText(std::move(text)); }, http,
       nullptr, &core.runStore(), &network});
  tallix::shell::Updater updater(tallix::shell::UpdaterSettings::fromBuild(), http, launcher,
                                 [&host](int code) { host.window().exitProcess(code); },
                                 [&services](const std::string& message) { services.logEvent("error", "updater", message); });
  tallix::core::Updates updates(services, tallix::shell::updaterCommands(updater));
  registerRootCommands(core);
  host.setCloseRequestHandler([&core, &host] {
    // While a shift is open the frame turns it into the shift-close dialog.
    boost::asio::post(core.executor(), [&core, &host] {
      if (!core.closeRequests().request()) host.window().exitProcess(0);
    });
  });
  host.setStartedHandler([&] {
    core.start({true, &host.window(), &host.clipboard(), [&host] { host.reloadDocument(); }, &services, &updates,
                tallix::app::frameFactory({core.executor(), core.bridge(), services,
                                           [&host](int code) { host.window().exitProcess(code); },
                                           [native](std::string text, std::optional<std::string> printerName) {
                                             return native->printTicketText(std::move(text), std::move(printerName));
                                           },
                                           [native] { return native->listPrinters(); },
                                           [&host](std::string text) { return host.clipboard().setText(std::move(text)); },
                                           &updates}),
                tallix::core::SignInPresenter::factory(core.executor(), core.bridge(), services)});
  });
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
