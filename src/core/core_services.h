#pragma once
// The core services of one process, built once from injected platform pieces
// so that tests hand in fakes and the app the real ones: preferences, the
// diagnostic log, the token, the run-scoped store with the shift-alive
// marker, the API client and the offline database.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/api_client.h"
#include "core/desktop_session.h"
#include "core/device_id.h"
#include "core/diagnostic_log.h"
#include "core/preferences.h"
#include "core/run_scoped_store.h"
#include "core/token_store.h"
#include "offline/offline_db.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix {
class HttpClient;
}
namespace tallix::platform {
class TokenVault;
}

namespace tallix::core {

struct CoreServicesDeps {
  boost::asio::any_io_executor coreExecutor;
  Worker& databaseWorker;
  // Serial worker of the native commands (vault calls); defaults to the database worker.
  boost::asio::any_io_executor nativeWorker;
  // Holds preferences.db and tallix-desktop-offline.db; empty keeps both in memory.
  std::filesystem::path dataFolder;
  bool desktopShell = false;
  platform::TokenVault* vault = nullptr;  // nullptr outside the shell
  // "append_log_file", fire and forget; unused outside the shell.
  std::function<void(std::string line)> appendLogFile;
  // "read_log_file"; nullopt on failure.
  std::function<Task<std::optional<std::string>>(unsigned maxLines)> readLogFile;
  // "nativeHttpRequest": {method, url, headers{name: value}, body|null, connectTimeoutMs}
  // → {status, statusText, url, headers, body}; throws with the failure text.
  std::function<Task<Json>(Json request)> nativeHttpRequest;
  std::function<Task<bool>(std::string text)> setClipboard;
  HttpClient& http;
  std::function<bool()> isOnline;
  // The host's run-scoped store; nullptr makes the services own an in-memory one.
  RunScopedStore* runStore = nullptr;
};

class CoreServices {
 public:
  explicit CoreServices(CoreServicesDeps deps);
  ~CoreServices();
  CoreServices(const CoreServices&) = delete;
  CoreServices& operator=(const CoreServices&) = delete;

  bool isDesktopShell() const { return desktopShell_; }
  bool isOnline() const { return isOnline_ ? isOnline_() : true; }
  boost::asio::any_io_executor coreExecutor() const { return coreExecutor_; }

  Preferences& prefs() { return *prefs_; }
  DiagnosticLog& log() { return *log_; }
  TokenStore& tokens() { return *tokens_; }
  RunScopedStore& runStore() { return *runStore_; }
  ShiftAliveMarker& shiftAlive() { return *shiftAlive_; }
  ApiClient& api() { return *api_; }
  offline::OfflineDb& offlineDb() { return *offlineDb_; }

  // Session and device id, on these preferences.
  std::optional<DesktopSession> loadDesktopSession() { return core::loadDesktopSession(*prefs_); }
  void saveDesktopSession(const DesktopSession& s) { core::saveDesktopSession(*prefs_, s); }
  void clearDesktopSession() { core::clearDesktopSession(*prefs_); }
  std::string deviceId() { return getDeviceId(*prefs_); }

  void logEvent(const std::string& level, const std::string& category, const std::string& message) {
    log_->logEvent(level, category, message);
  }

 private:
  bool desktopShell_;
  std::function<bool()> isOnline_;
  boost::asio::any_io_executor coreExecutor_;
  std::unique_ptr<Preferences> prefs_;
  std::unique_ptr<DiagnosticLog> log_;
  std::unique_ptr<TokenStore> tokens_;
  std::unique_ptr<RunScopedStore> ownRunStore_;
  RunScopedStore* runStore_;
  std::unique_ptr<ShiftAliveMarker> shiftAlive_;
  std::unique_ptr<ApiClient> api_;
  std::unique_ptr<offline::OfflineDb> offlineDb_;
};

}  // namespace tallix::core
