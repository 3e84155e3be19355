/*
 * Builds the core's services from what the host passes in and ties them together. The
 * constructor's order matters, because later services take references to earlier ones:
 * preferences, log and tokens come before the API client, and the local database before the sync
 * store and outboxes. Network reports flow from the monitor into onlineReport_, which feeds
 * connectivity_ and, without an injected function, isOnline().
 */
#include "core/core_services.h"

#include "offline/connectivity.h"
#include "offline/sale_outbox.h"
#include "offline/sales_changed.h"
#include "offline/shift_journal.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "platform/data_folders.h"
#include "platform/network_monitor.h"

namespace tallix::core {

CoreServices::CoreServices(CoreServicesDeps deps)
    : desktopShell_(deps.desktopShell),
      isOnline_(std::move(deps.isOnline)),
      coreExecutor_(deps.coreExecutor),
      network_(deps.network) {
  auto dbExecutor = deps.databaseWorker.executor();
  auto file = [&](const char* name) {
    return deps.dataFolder.empty() ? std::filesystem::path() : deps.dataFolder / name;
  };

  // Goes before the first open, since preferences.db lies inside this folder.
  if (!deps.dataFolder.empty()) platform::makePrivateDir(deps.dataFolder);
  prefs_ = Preferences::open(file("preferences.db"), dbExecutor);

  log_ = std::make_unique<DiagnosticLog>(DiagnosticLog::Deps{
      *prefs_, desktopShell_, desktopShell_ ? deps.appendLogFile : nullptr, deps.readLogFile, deps.setClipboard});

  // Outside the desktop shell the vault is withheld. Without a vault worker of its own, the store
  // uses the database executor.
  tokens_ = std::make_unique<TokenStore>(TokenStore::Deps{*prefs_, desktopShell_, desktopShell_ ? deps.vault : nullptr,
                                                          deps.vaultWorker ? deps.vaultWorker : dbExecutor,
                                                          coreExecutor_});

  // runStore_ only points: the host's store stays the host's, while the fallback in ownRunStore_
  // is lost with this object.
  if (deps.runStore) {
    runStore_ = deps.runStore;
  } else {
    ownRunStore_ = std::make_unique<MemoryRunScopedStore>();
    runStore_ = ownRunStore_.get();
  }
  shiftAlive_ = std::make_unique<ShiftAliveMarker>(runStore_);

  api_ = std::make_unique<ApiClient>(ApiClient::Deps{deps.http, *prefs_, *log_, *tokens_, desktopShell_,
                                                     deps.nativeHttpRequest, build::kConfiguredUrl,
                                                     build::kProductionUrl, build::kLegacyPreviewHost,
                                                     std::chrono::milliseconds(60000)});

  offlineDb_ = std::make_unique<offline::OfflineDb>(file(offline::kOfflineDbFileName), dbExecutor);

  // The starting value comes from the monitor, else from the injected function, else counts as
  // online.
  bool onlineNow = network_ ? network_->isOnline() : isOnline_ ? isOnline_() : true;
  onlineReport_ = std::make_unique<offline::OnlineReport>(onlineNow);
  connectivity_ = std::make_unique<offline::Connectivity>(coreExecutor_, *onlineReport_);
  if (network_) network_->setListener([report = onlineReport_.get()](bool online) { report->report(online); });

  syncStore_ = std::make_unique<offline::SyncStore>(*offlineDb_);
  // Called once per outbox, so each gets its own deps. They capture `this` and ask isOnline() at
  // call time, not a value fixed here.
  auto outboxDeps = [this] {
    return offline::OutboxDeps{*syncStore_, offline::makeSyncApi(*api_), [this] { return isOnline(); },
                               [this](const std::string& level, const std::string& category,
                                      const std::string& message) { log_->logEvent(level, category, message); }};
  };
  saleOutbox_ = std::make_unique<offline::SaleOutbox>(outboxDeps());
  stockActionOutbox_ = std::make_unique<offline::StockActionOutbox>(outboxDeps());
  salesChanged_ = std::make_unique<offline::SalesChanged>();
  shiftJournal_ = std::make_unique<offline::ShiftJournal>(
      *offlineDb_, coreExecutor_,
      [this](const std::string& level, const std::string& category, const std::string& message) {
        log_->logEvent(level, category, message);
      });
}

CoreServices::~CoreServices() {
  // The listener holds a bare pointer to onlineReport_, so it must be removed before that member
  // is destroyed.
  if (network_) network_->setListener(nullptr);
}

// An injected function wins over the monitor's reports. Otherwise this is the raw report, without
// the delays of connectivity_.
bool CoreServices::isOnline() const { return isOnline_ ? isOnline_() : onlineReport_->isOnline(); }

}  // namespace tallix::core
