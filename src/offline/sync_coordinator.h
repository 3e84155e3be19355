#pragma once
// Drains both outboxes without the cashier doing anything and turns what is
// queued and failed into the navigation bar's sync indicator. Hosted by the
// application frame; its timers stop when the frame goes.
#include <functional>
#include <memory>

#include "offline/connectivity.h"
#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "offline/sync_status.h"
#include "runtime/async.h"

namespace tallix::offline {

struct CoordinatorDeps {
  asio::any_io_executor executor;
  SyncStore& store;
  SaleOutbox& sales;
  StockActionOutbox& actions;
  std::function<bool()> systemOnline;
  Connectivity& connectivity;
};

class SyncCoordinator {
 public:
  static constexpr Clock::duration kCountsPeriod{4000};
  static constexpr Clock::duration kRetryPeriod{60000};

  explicit SyncCoordinator(CoordinatorDeps deps);
  ~SyncCoordinator();
  SyncCoordinator(const SyncCoordinator&) = delete;
  SyncCoordinator& operator=(const SyncCoordinator&) = delete;

  // On while the frame exists: counts every 4000 ms and the sync triggers.
  void setEnabled(bool enabled);

  SyncStatus status() const;
  Subscription onStatus(std::function<void(const SyncStatus&)> fn);

  // Returns at once when a sync of this coordinator runs or the machine is
  // offline; otherwise runs both passes and ends with fresh counts.
  Task<void> syncNow();
  void startSync();  // syncNow without waiting

  Task<void> refreshCounts();
  // The user interface became visible again (window restored).
  void becameVisible();
  // The indicator was activated; OpenSaleScreen is left to the frame.
  IndicatorAction activate();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tallix::offline
