#pragma once
// The core services of one process, built once from injected platform pieces
// so that tests hand in fakes and the app the real ones: preferences, the
// diagnostic log, the token, the run-scoped store with the shift-alive
// marker, the API client, the offline database, and the work that queues or
// delivers: the online report and connectivity state, the sale and
// stock-action outboxes. They live as long as the process, one of each, so
// that every screen shares them, a replay pass never outlives what it uses
// and single-flight means one pass of each kind at a time.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "services/api_client.h"
#include "services/desktop_session.h"
#include "services/device_id.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "services/run_scoped_store.h"
#include "services/token_store.h"
#include "offline/offline_db.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix {
class HttpClient;
}
namespace tallix::platform {
class NetworkMonitor;
class TokenVault;
}
namespace tallix::offline {
class Connectivity;
class OnlineReport;
class SaleOutbox;
class SalesChanged;
class ShiftJournal;
class StockActionOutbox;
class SyncStore;
}

namespace tallix::core {

struct CoreServicesDeps {
  boost::asio::any_io_executor coreExecutor;
  Worker& databaseWorker;
  // Serial worker of the token vault's calls (the native commands' vault
  // worker); defaults to the database worker.
  boost::asio::any_io_executor vaultWorker;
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
  // Reads the system's online report; empty: the report the services keep
  // (fed by the network monitor, online without one).
  std::function<bool()> isOnline;
  // The host's run-scoped store; nullptr makes the services own an in-memory one.
  RunScopedStore* runStore = nullptr;
  // The platform's online report and its signals, feeding the connectivity
  // state; it must outlive the services. nullptr: no signals.
  platform::NetworkMonitor* network = nullptr;
};

class CoreServices {
 public:
  explicit CoreServices(CoreServicesDeps deps);
  ~CoreServices();
  CoreServices(const CoreServices&) = delete;
  CoreServices& operator=(const CoreServices&) = delete;

  bool isDesktopShell() const { return desktopShell_; }
  // The system's online report at this moment.
  bool isOnline() const;
  boost::asio::any_io_executor coreExecutor() const { return coreExecutor_; }

  Preferences& prefs() { return *prefs_; }
  DiagnosticLog& log() { return *log_; }
  TokenStore& tokens() { return *tokens_; }
  RunScopedStore& runStore() { return *runStore_; }
  ShiftAliveMarker& shiftAlive() { return *shiftAlive_; }
  ApiClient& api() { return *api_; }
  offline::OfflineDb& offlineDb() { return *offlineDb_; }

  // Core thread. The report the platform gives (its signals included) and the
  // steadier state derived from it (800 ms / 120 ms).
  offline::OnlineReport& onlineReport() { return *onlineReport_; }
  offline::Connectivity& connectivity() { return *connectivity_; }
  // The offline database as the sync engine reaches it.
  offline::SyncStore& syncStore() { return *syncStore_; }
  offline::SaleOutbox& saleOutbox() { return *saleOutbox_; }
  offline::StockActionOutbox& stockActionOutbox() { return *stockActionOutbox_; }
  // "tallix:sales-changed", for every screen of every document load.
  offline::SalesChanged& salesChanged() { return *salesChanged_; }
  // What this PC did with money in the cashier's shift.
  offline::ShiftJournal& shiftJournal() { return *shiftJournal_; }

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
  platform::NetworkMonitor* network_;
  std::unique_ptr<offline::OnlineReport> onlineReport_;
  std::unique_ptr<offline::Connectivity> connectivity_;
  std::unique_ptr<offline::SyncStore> syncStore_;
  std::unique_ptr<offline::SaleOutbox> saleOutbox_;
  std::unique_ptr<offline::StockActionOutbox> stockActionOutbox_;
  std::unique_ptr<offline::SalesChanged> salesChanged_;
  std::unique_ptr<offline::ShiftJournal> shiftJournal_;
};

}  // namespace tallix::core
