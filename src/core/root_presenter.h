#pragma once
// The root screen, published under topic "root":
//   {"screen": "loading" | "signIn" | "frame" | "error",
//    "loadingText": "...", "versionLine": "..."?   (loading screen)
//    "session": DesktopSession | null,
//    "error": {"heading", "message", "copied", "copyLabel"} | null}
// It runs the boot once, owns the single 401 handler while it exists, toggles
// full screen on F11 and turns unhandled failures into the error screen.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/presenter.h"
#include "core/boot.h"
#include "services/desktop_session.h"
#include "runtime/async.h"
#include "runtime/json.h"
namespace tallix::platform {
class WindowControl;
}

namespace tallix::core {

class CoreServices;
class Updates;

inline constexpr const char* kErrorHeading = "Error en la aplicación";
inline constexpr const char* kCopyLogsLabel = "Copiar registros";
inline constexpr const char* kCopiedLabel = "Copiado";
inline constexpr const char* kSessionExpiredMessage = "Sesión expirada (401)";

struct RootState {
  std::optional<DesktopSession> session;
  bool booting = true;
  std::string loadingText = "Cargando Tallix…";
  std::optional<std::string> versionLine;
  std::optional<std::string> failure;  // the error screen's caught failure
  bool copied = false;
};

class RootPresenter : public bridge::Presenter<RootState> {
 public:
  struct Deps {
    boost::asio::any_io_executor executor;
    bridge::Bridge& bridge;
    BootDeps boot;
    // nullptr outside the desktop shell: the view's document full screen is used.
    platform::WindowControl* window = nullptr;
    // The API client's single-handler registration; answers the removal.
    std::function<std::function<void()>(std::function<void()>)> setUnauthorizedHandler;
    std::function<Task<bool>()> copyLogsToClipboard;
    // Tears this interface down and loads it again (the run-scoped store stays).
    std::function<void()> reloadInterface;
    // The developer console; standard error when empty.
    std::function<void(const std::string& line)> console;
  };

  // What the root needs, over the process's services.
  static Deps depsFrom(boost::asio::any_io_executor executor, bridge::Bridge& bridge,
                       platform::WindowControl* window, CoreServices& services, Updates& updates,
                       std::function<void()> reloadInterface);

  // Registers the 401 handler and starts the boot.
  explicit RootPresenter(Deps deps);
  // Cancels the boot and removes the 401 handler.
  ~RootPresenter() override;

  // The view hands over its address once it runs. Answers the address to put
  // in place of it (history replace) when it carried "desktop_logout".
  std::optional<std::string> setAddress(const std::string& address);
  // "scheme://host[:port]" of the address the view handed over; empty before.
  const std::string& interfaceOrigin() const { return origin_; }

  Task<void> toggleFullscreen();
  Task<void> enterFullscreen();

  // enterFullscreen without waiting (the frame at its start).
  void goFullscreen() { spawn(enterFullscreen()); }
  // Sign-in completed; full screen goes on.
  void signedIn(DesktopSession session);
  // The frame logged out.
  void loggedOut();

  // An unhandled failure of a screen below the root (or of its drawing).
  void fail(const std::string& message);
  // The error screen's buttons.
  void retry();
  void backToLogin();
  Task<void> copyLogs();

  Json view() const override;
  // Called after every change of the session value (sign-in, logout, 401, boot end).
  void setSessionListener(std::function<void(const std::optional<DesktopSession>&)> listener);

  // "root.setAddress" {address}, "root.toggleFullscreen", "root.retry",
  // "root.backToLogin", "root.copyLogs": answered by the live root (none: null).
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> boot();
  Task<void> fullscreen(bool toggle);
  void setSession(std::optional<DesktopSession> session);
  void signOutHere();
  void console(const std::string& line);

  Deps deps_;
  // Shared with a boot that waits for it: it must outlive this root.
  std::shared_ptr<Event> addressKnown_;
  bool logoutInAddress_ = false;
  std::string origin_;
  std::function<void(const std::optional<DesktopSession>&)> sessionListener_;
};

}  // namespace tallix::core
