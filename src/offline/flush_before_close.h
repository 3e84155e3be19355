#pragma once
// Before the application ends (shift close): try to deliver what is queued on
// this machine, at most two attempts of 8000 ms, and always answer.
#include <functional>
#include <string>

#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::offline {

struct FlushResult {
  bool ok = false;
  int syncedCount = 0;   // when ok
  std::string reason;    // "offline", "failed" or "pending" when not ok
  int pendingCount = 0;
  int failedCount = 0;
  bool allowCloseAnyway = false;
  std::string message;

  Json toJson() const;
};

struct FlushDeps {
  SyncStore& store;
  SaleOutbox& sales;
  StockActionOutbox& actions;
  std::function<bool()> systemOnline;
};

inline constexpr int kFlushAttempts = 2;
inline constexpr Clock::duration kFlushAttemptLimit{8000};

Task<FlushResult> flushBeforeClose(FlushDeps deps, int attempts = kFlushAttempts,
                                   Clock::duration attemptLimit = kFlushAttemptLimit);

}  // namespace tallix::offline
