#pragma once
// The desktop window and its web view: one window showing the built-in
// document under a fixed local origin, a message transport from the page to
// native code, and the window's operations. Linux: GTK 3 + WebKitGTK;
// Windows: the Win32 window hosting WebView2. The bridge protocol itself is
// the shell's; this only carries texts.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/window_control.h"

namespace tallix::platform {

// The fixed local origin of the built-in document, the same on every start so
// that the web view finds its stored data again (no trailing slash).
std::string_view builtInOrigin();

struct WebAsset {
  std::string contentType;
  std::string body;
};
// Maps a request path under the origin ("/index.html") to an asset; nullopt
// is answered with 404.
using WebAssetSource = std::function<std::optional<WebAsset>(std::string_view requestPath)>;

// Who posted a message: whether it came from the window's top frame, and the
// address of the document the view shows.
struct MessageSender {
  bool mainFrame = false;
  std::string documentUrl;
};
// Runs on the host thread; `reply` may be called later from any thread, once.
using MessageHandler =
    std::function<void(std::string message, MessageSender sender, std::function<void(std::string reply)> reply)>;

struct WindowHostSettings {
  std::string title;                      // window title and program name
  std::string identifier;                 // names the web view's storage folder
  WebAssetSource assets;                  // also the window icon, "/favicon.png"
  std::string documentScript;             // injected into every document at its start
  MessageHandler onMessage;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Valid for the host's lifetime; usable from any thread.
  virtual WindowControl& window() = 0;
  virtual Clipboard& clipboard() = 0;

  // Any thread: runs a script in the top document (dropped once the window is gone).
  virtual void runScript(std::string script) = 0;
  // Any thread: reloads the built-in document.
  virtual void reloadDocument() = 0;
  // Any thread: leaves the minimised state, takes the focus and shows the window.
  virtual void bringToFront() = 0;

  // The window's close requests are refused and handed to this callback (run
  // on the host thread). Without one the window closes.
  virtual void setCloseRequestHandler(std::function<void()> handler) = 0;

  // Creates the window, loads "/index.html", calls `started` on the host thread
  // once the window exists, then runs the event loop on the calling (main)
  // thread until the process ends. Returns the exit status: the code given to
  // window().exitProcess(), 0 when the window was closed, 101 after one line
  // on stderr when the display, the window or its web view cannot be made.
  virtual int run(std::function<void()> started) = 0;
};

std::unique_ptr<WindowHost> makeWindowHost(WindowHostSettings settings);

}  // namespace tallix::platform
