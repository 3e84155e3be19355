// tallix-pos-desktop: the till in its window (the platform's window host). Started
// by tallix-pos in place of itself, so the other modes never load the desktop stack.
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "app/bench_probe.h"
#include "app/core_runtime.h"
#include "app/frame_screens.h"
#include "app/program_main.h"
#include "app/window_commands.h"
#include "core/core_services.h"
#include "core/updates.h"
#include "platform/data_folders.h"
#include "platform/installer_launcher.h"
#include "platform/network_monitor.h"
#include "platform/printer_system.h"
#include "platform/token_vault.h"
#include "platform/url_opener.h"
#include "runtime/http_client.h"
#include "shell/desktop_host.h"
#include "shell/native_commands.h"
#include "shell/updater.h"

namespace {

// The order of declarations matters: locals are destroyed last to first, so whatever holds a
// reference to another local is declared after it. The network monitor and the host, for example,
// come after the core whose executor and bridge they use.
int runDesktop(int argc, char** argv) {
  // Checked before anything else is created, so a second start that was handed over ends with
  // status 0 without a core thread or services.
  if (tallix::shell::DesktopHost::handOverToRunningInstance(argc, argv)) return 0;
  // The facilities outlive the core thread that calls them.
  auto printers = tallix::platform::makePrinterSystem();
  auto vault = tallix::platform::makeTokenVault();
  auto opener = tallix::platform::makeUrlOpener();
  auto launcher = tallix::platform::makeInstallerLauncher();
  tallix::HttpClient http;
  tallix::app::CoreRuntime core;
  auto network = tallix::platform::makeNetworkMonitor(core.executor());
  tallix::shell::DesktopHost host(argc, argv, core.bridge());
  // Commands are registered from here on, well before the started handler starts the core, because
  // the table is read on the core thread once it runs.
  tallix::app::registerWindowCommands(core.commands(), host.window());
  auto native = tallix::shell::registerNativeCommands(
      core.commands(), {core.nativeWorker().executor(), *printers, *vault, [] { return tallix::platform::logFileDir(); },
                        *opener, http, {}, core.vaultWorker().executor()});
  auto coreExecutor = core.executor();
  tallix::core::CoreServices services(
      {coreExecutor, core.databaseWorker(), core.vaultWorker().executor(), tallix::platform::userDataDir(), true,
       vault.get(),
       // Not awaited: a failed append loses that line only.
       [native, coreExecutor](std::string line) {
         boost::asio::co_spawn(coreExecutor, native->appendLogLine(std::move(line)), boost::asio::detached);
       },
       [native](unsigned maxLines) -> tallix::Task<std::optional<std::string>> {
         // A log that cannot be read is answered as no text, so the caller never sees the
         // exception.
         try {
           co_return co_await native->readLogFile(maxLines);
         } catch (const std::exception&) {
           co_return std::nullopt;
         }
       },
       [native](tallix::Json request) { return native->nativeHttpRequest(std::move(request)); },
       [&host](std::string text) { return host.clipboard().setText(std::move(text)); }, http,
       nullptr, &core.runStore(), network.get()});
  tallix::shell::Updater updater(tallix::shell::UpdaterSettings::fromBuild(), http, *launcher,
                                 [&host](int code) { host.window().exitProcess(code); },
                                 [&services](const std::string& message) { services.logEvent("error", "updater", message); });
  tallix::core::Updates updates(services, tallix::shell::updaterCommands(updater));
  tallix::app::registerRootIntents(core.commands(), core.bridge());
  if (auto file = tallix::app::benchFramesFile()) tallix::app::startBenchProbe(core.bridge(), core.executor(), *file);
  host.setCloseRequestHandler([&core, &host] {
    // While a shift is open the frame turns it into the shift-close dialog.
    boost::asio::post(core.executor(), [&core, &host] {
      // When request() answers false the process exits with code 0; otherwise the window stays and
      // the close is left to whoever took the request.
      if (!core.closeRequests().request()) host.window().exitProcess(0);
    });
  });
  // Only stored here; the core thread starts when the host calls it. Capturing the locals by
  // reference works because they all live until run() has returned and the core has stopped.
  host.setStartedHandler([&] {
    // The first braced list is filled by position, in the order of the fields in
    // CoreRuntime::Options, so a field inserted there in the middle would shift the values given
    // here.
    tallix::app::startWithScreens(
        core, {true, &host.window(), &host.clipboard(), [&host] { host.reloadDocument(); }, &services, &updates},
        {core.executor(), core.bridge(), services, [&host](int code) { host.window().exitProcess(code); },
         [native](std::string text, std::optional<std::string> printerName) {
           return native->printTicketText(std::move(text), std::move(printerName));
         },
         [native] { return native->listPrinters(); },
         [&host](std::string text) { return host.clipboard().setText(std::move(text)); }, &updates,
         [native](std::optional<std::string> printerName) { return native->openCashDrawer(std::move(printerName)); }});
  });
  int status = host.run();
  // Needed although the destructor of core also stops it: updates, updater, services and the host
  // are destroyed before core, and the core thread must be joined before they go.
  core.stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The exit status is that of runDesktop as passed on by runProgram, which gets the arguments
  // through the captured references.
  return tallix::app::runProgram([&] { return runDesktop(argc, argv); });
}
