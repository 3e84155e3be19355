#pragma once
// The desktop host: the single-instance guard, and the platform's window host
// (GTK + WebKitGTK on Linux, WebView2 on Windows) wired to the bridge: the
// built-in assets under the fixed local origin, the page's messages to the
// bridge with the permission set, events back to the page, link interception.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/bridge.h"
#include "platform/clipboard.h"
#include "platform/window_control.h"
#include "shell/assets.h"

namespace tallix::shell {

class DesktopHost {
 public:
  // Decided before any window exists: when another instance runs for this
  // user session, hands it the command line and working directory and answers
  // true (the caller then exits 0). Start-up failures throw.
  static bool handOverToRunningInstance(int argc, char** argv);

  // Serves the built-in assets (serveAsset).
  DesktopHost(int argc, char** argv, bridge::Bridge& bridge);

  // Serves the built-in origin from `assets` instead (test hosts).
  using AssetSource = std::function<std::optional<ServedAsset>(std::string_view requestPath)>;
  DesktopHost(int argc, char** argv, bridge::Bridge& bridge, AssetSource assets);
  ~DesktopHost();

  // Valid for the host's lifetime; usable from the core thread.
  platform::WindowControl& window();
  platform::Clipboard& clipboard();

  // Runs on the host thread once the window exists, before the event loop:
  // where the core starts, so a failed start-up leaves nothing else running.
  void setStartedHandler(std::function<void()> handler);

  // The window's close requests are refused and handed to this callback
  // (run on the host thread; post to the core yourself).
  void setCloseRequestHandler(std::function<void()> handler);

  // Any thread: reloads the interface document (after the core rebuilt its Interface).
  void reloadDocument();

  // Runs the event loop on the calling (main) thread until the process ends.
  // Returns the exit status: the code given to window().exitProcess(), 0 when
  // the window was closed with no close handler, 0 when another instance took
  // the hand-over, 101 after one line on stderr when start-up fails.
  int run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallix::shell
