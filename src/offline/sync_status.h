#pragma once
// What the navigation bar's sync indicator shows, and what activating it does.
#include <string>

#include "runtime/json.h"

namespace tallix::offline {

struct SyncStatus {
  std::string state;  // "syncing", "offline", "error", "pending", "synced"
  std::string label;
  std::string hint;
  bool isOnline = true;
  int pendingCount = 0;
  int failedCount = 0;
  bool isSyncing = false;
};

SyncStatus makeSyncStatus(bool isSyncing, bool isOnline, int pendingCount, int failedCount);

enum class IndicatorAction { None, OpenSaleScreen, SyncNow };

// The indicator is disabled while syncing; "error" leads to the failed-work panel.
IndicatorAction indicatorActivation(const SyncStatus& status);

// State for the view: the status plus what the indicator needs to draw itself.
Json syncStatusJson(const SyncStatus& status);

}  // namespace tallix::offline
