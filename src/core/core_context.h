#pragma once
// What the Interface and the services of the core receive from the host: the
// core executor, the bridge, the shell facilities (nullptr where a mode has
// none) and the run-scoped store that outlives reloads of the interface.
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/bridge.h"
#include "bridge/presenter.h"
#include "core/close_requests.h"
#include "services/desktop_session.h"
#include "services/run_scoped_store.h"
#include "platform/clipboard.h"
#include "platform/window_control.h"
#include "runtime/async.h"

namespace tallix::core {

class CoreServices;
class Updates;

// What the root hands to a new application frame.
struct FrameStart {
  DesktopSession session;
  // The shift was closed here: back to sign-in.
  std::function<void()> loggedOut;
  std::function<void()> enterFullscreen;
  // The main window's close requests; nullptr outside the shell.
  CloseRequests* closeRequests = nullptr;
  // Opens the platform's web panel for the signed-in user ("Panel"/"Administrar").
  std::function<Task<void>()> openWebPanel{};
};
// Builds the frame (it lives in a library above the core).
using FrameFactory = std::function<std::unique_ptr<bridge::PresenterBase>(FrameStart)>;

// What the root hands to a new sign-in screen.
struct SignInStart {
  // The cashier signed in with this session: the root opens the frame.
  std::function<void(DesktopSession)> signedIn;
};
// Builds the sign-in screen (it lives in a library above the core).
using SignInFactory = std::function<std::unique_ptr<bridge::PresenterBase>(SignInStart)>;

struct CoreContext {
  boost::asio::any_io_executor executor;
  bridge::Bridge& bridge;
  bool isDesktopShell = false;
  RunScopedStore& runStore;
  platform::WindowControl* window = nullptr;
  platform::Clipboard* clipboard = nullptr;
  // Serial workers of the process (the host owns them).
  Worker* nativeWorker = nullptr;
  Worker* databaseWorker = nullptr;
  // Tears the current Interface down, builds a new one and reloads the
  // document; safe to call from inside the Interface (it runs later).
  std::function<void()> reloadInterface;
  // The process's services and update operations; nullptr only in host tests,
  // where the Interface shows the loading screen alone.
  CoreServices* services = nullptr;
  Updates* updates = nullptr;
  // The frame shown while a session is signed in; empty: none (host tests).
  FrameFactory makeFrame{};
  // nullptr outside the shell.
  CloseRequests* closeRequests = nullptr;
  // The sign-in screen shown while signed out; empty: none (host tests).
  SignInFactory makeSignIn{};
};

}  // namespace tallix::core
