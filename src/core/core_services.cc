#include "core/core_services.h"

namespace tallix::core {

CoreServices::CoreServices(CoreServicesDeps deps)
    : desktopShell_(deps.desktopShell), isOnline_(std::move(deps.isOnline)), coreExecutor_(deps.coreExecutor) {
  auto dbExecutor = deps.databaseWorker.executor();
  auto file = [&](const char* name) {
    return deps.dataFolder.empty() ? std::filesystem::path() : deps.dataFolder / name;
  };

  prefs_ = Preferences::open(file("preferences.db"), dbExecutor);

  log_ = std::make_unique<DiagnosticLog>(DiagnosticLog::Deps{
      *prefs_, desktopShell_, desktopShell_ ? deps.appendLogFile : nullptr, deps.readLogFile, deps.setClipboard});

  tokens_ = std::make_unique<TokenStore>(TokenStore::Deps{*prefs_, desktopShell_, desktopShell_ ? deps.vault : nullptr,
                                                          deps.nativeWorker ? deps.nativeWorker : dbExecutor,
                                                          coreExecutor_});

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
}

CoreServices::~CoreServices() = default;

}  // namespace tallix::core
