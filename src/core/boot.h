#pragma once
// The boot sequence of the root screen: automatic update, token restore,
// logout request from the address, stored session, and the short server
// check with its fallback to working offline.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/desktop_session.h"
#include "core/updates.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {

class CoreServices;

inline constexpr const char* kCheckingUpdatesText = "Comprobando actualizaciones…";
inline constexpr std::chrono::milliseconds kBootCheckLimit{5000};

// What the boot stands on. CoreServices and Updates provide all of it
// (bootDepsFrom); tests hand in fakes.
struct BootDeps {
  std::function<bool()> autoUpdatesEnabled;
  std::function<bool()> isOnline;
  std::function<Task<UpdateResult>(UpdateProgressFn)> bootTimeUpdate;
  std::function<Task<void>()> restoreToken;
  std::function<std::optional<std::string>()> getToken;
  std::function<void()> clearToken;
  std::function<std::optional<DesktopSession>()> loadDesktopSession;
  std::function<void()> clearDesktopSession;
  // Record "current" of the local database's session store; nullopt when absent.
  std::function<Task<std::optional<Json>>()> loadSessionRecord;
  // GET "/api/auth/me"; fails with ApiError.
  std::function<Task<Json>()> whoAmI;
  std::function<void(const std::string& level, const std::string& category, const std::string& message)> logEvent;
};

BootDeps bootDepsFrom(CoreServices& services, Updates& updates);

struct BootOutcome {
  std::optional<DesktopSession> session;  // none: the sign-in screen
  bool offline = false;                   // opened from the data kept on this PC
  bool abandoned = false;                 // the root went away; nothing may be applied
};

// The root's side of the boot: the loading text, the address (the boot waits
// for it before looking at the stored session) and the cancelled flag.
struct BootHooks {
  std::function<void(const std::string& text)> setLoadingText;
  // Completes with true when the interface's address carries "desktop_logout".
  std::function<Task<bool>()> logoutRequested;
  std::function<bool()> cancelled;
};

Task<BootOutcome> runBoot(BootDeps deps, BootHooks hooks);

// The loading text for an update progress report.
std::string loadingTextFor(const UpdateProgress& progress);

// The session shown when the boot opens offline: the stored one with the
// local record's role and branches where it has them.
DesktopSession offlineSession(const DesktopSession& stored, const std::optional<Json>& record);

// The session refreshed from an "/api/auth/me" answer (memory only).
DesktopSession refreshedSession(const DesktopSession& stored, const Json& me);

// True when the address's query has the key "desktop_logout" (any value).
bool hasLogoutKey(const std::string& address);
// The address without that key (path, other keys and fragment unchanged).
std::string withoutLogoutKey(const std::string& address);

}  // namespace tallix::core
