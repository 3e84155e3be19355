/*
 * Replays queued work by itself and tells listeners when the resulting status changes. Three
 * inputs drive it: the enabled switch, the connection and the number of pending operations. A
 * change in one of them goes through triggersChanged, which sets the retry runner and may start a
 * sync. A sync ends by recounting the store, and a changed pending count feeds back into the
 * triggers. The state sits in a shared Impl, so a coroutine under way can outlast the coordinator
 * and stop at the gone flag.
 */
#include "offline/sync_coordinator.h"

#include "offline/online_runner.h"

namespace tallix::offline {

struct SyncCoordinator::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(CoordinatorDeps d) : deps(std::move(d)) {}

  CoordinatorDeps deps;
  bool enabled = false;
  // Set by the destructor. Coroutines check it after waiting, because deps holds references that
  // this object does not keep alive.
  bool gone = false;
  bool syncing = false;
  bool online = true;
  int pending = 0;
  int failed = 0;
  SyncStatus published;
  Listeners<const SyncStatus&> listeners;
  std::shared_ptr<Timer> countsTimer;
  std::unique_ptr<OnlineRunner> retryRunner;
  Subscription connectivitySub;

  SyncStatus current() const { return makeSyncStatus(syncing, online, pending, failed); }

  void publish() {
    auto s = current();
    // The hint is not compared: it follows from the state and the pending count, which are.
    if (s.state == published.state && s.label == published.label && s.isOnline == published.isOnline &&
        s.pendingCount == published.pendingCount && s.failedCount == published.failedCount &&
        s.isSyncing == published.isSyncing)
      return;
    published = s;
    listeners.notify(published);
  }

  // The inputs of the triggers changed: restart the retry period and sync now
  // when there is work and a connection.
  void triggersChanged() {
    bool wantRetry = enabled && online && pending > 0;
    if (!wantRetry) {
      retryRunner->setEnabled(false);
    } else {
      retryRunner->restart();
      if (!syncing) spawn(syncNow());
    }
  }

  // The task starts in a later turn; until then only this keeps the
  // coordinator's state alive, and a coordinator gone by then starts nothing.
  void spawn(Task<void> task) {
    auto unlessGone = [](std::shared_ptr<Impl> self, Task<void> task) -> Task<void> {
      if (self->gone) co_return;
      co_await std::move(task);
    };
    asio::co_spawn(deps.executor, unlessGone(shared_from_this(), std::move(task)), [](std::exception_ptr) {});
  }

  Task<void> refreshCounts() {
    auto self = shared_from_this();
    auto& s = deps.store;
    try {
      // The first pair holds both pending counts, the second both failed ones: 2 sales and 1
      // action waiting give newPending 3.
      auto [sales, actions] = co_await runBoth(runBoth(s.countPendingSales(), s.countPendingActions()),
                                               runBoth(s.countFailedSales(), s.countFailedActions()));
      if (gone) co_return;
      int newPending = static_cast<int>(sales.first + sales.second);
      int newFailed = static_cast<int>(actions.first + actions.second);
      bool pendingChanged = newPending != pending;
      pending = newPending;
      failed = newFailed;
      publish();
      // Only a changed count triggers. If a sync takes 5 pending down to 2, another starts at
      // once; if 2 stay 2, the retry period decides, so work that cannot go does not loop.
      if (pendingChanged) triggersChanged();
    } catch (...) {
      // Counts stay as they were; the next refresh tries again.
    }
  }

  Task<void> syncNow() {
    auto self = shared_from_this();
    if (syncing || gone || !deps.systemOnline()) co_return;
    // No wait lies between the check above and this flag, so a second call on the same thread
    // finds it set.
    syncing = true;
    publish();
    try {
      co_await runBoth(deps.sales.syncPendingSales(), deps.actions.syncPendingActions());
    } catch (...) {
      // A failed pass still ends the sync; its work stays queued.
    }
    if (gone) co_return;
    // Cleared before the recount, so that a changed pending count can start the next sync.
    syncing = false;
    publish();
    co_await refreshCounts();
  }

  void scheduleCounts(std::shared_ptr<Timer> timer) {
    std::weak_ptr<Impl> weak = shared_from_this();
    timer->async_wait([weak, timer](boost::system::error_code ec) {
      auto self = weak.lock();
      // The handler of a cancelled timer may already be queued without an error; comparing it with
      // countsTimer drops it, even after a quick off and on.
      if (ec || !self || self->gone || self->countsTimer != timer) return;
      // Adding to the old expiry avoids drift: a tick due at 4000 ms but handled at 4010 is
      // followed by one at 8000.
      timer->expires_at(timer->expiry() + kCountsPeriod);
      self->scheduleCounts(timer);
      self->spawn(self->refreshCounts());
    });
  }
};

SyncCoordinator::SyncCoordinator(CoordinatorDeps deps) : impl_(std::make_shared<Impl>(std::move(deps))) {
  auto* impl = impl_.get();
  impl->online = impl->deps.connectivity.online();
  impl->published = impl->current();
  impl->retryRunner = std::make_unique<OnlineRunner>(
      impl->deps.executor, impl->deps.systemOnline, [impl] { impl->spawn(impl->syncNow()); }, kRetryPeriod);
  // Registered after retryRunner exists, since triggersChanged uses it.
  impl->connectivitySub = impl->deps.connectivity.onChange([impl](bool online) {
    impl->online = online;
    impl->publish();
    impl->triggersChanged();
  });
}

SyncCoordinator::~SyncCoordinator() {
  // Has to come before retryRunner is reset, because switching off goes through triggersChanged.
  setEnabled(false);
  impl_->gone = true;
  impl_->connectivitySub.reset();
  impl_->retryRunner.reset();
}

void SyncCoordinator::setEnabled(bool enabled) {
  auto& impl = *impl_;
  if (impl.enabled == enabled) return;
  impl.enabled = enabled;
  if (impl.countsTimer) impl.countsTimer->cancel();
  impl.countsTimer.reset();
  if (enabled) {
    impl.countsTimer = std::make_shared<Timer>(impl.deps.executor);
    impl.countsTimer->expires_after(kCountsPeriod);
    impl.scheduleCounts(impl.countsTimer);
    impl.spawn(impl.refreshCounts());
  }
  impl.triggersChanged();
}

SyncStatus SyncCoordinator::status() const { return impl_->current(); }

Subscription SyncCoordinator::onStatus(std::function<void(const SyncStatus&)> fn) {
  return impl_->listeners.add(std::move(fn));
}

// The caller may await these after the coordinator has gone: they hold its state.
Task<void> SyncCoordinator::syncNow() {
  // As a parameter, impl is copied into the coroutine's frame; a capture would end with the
  // temporary lambda.
  return [](std::shared_ptr<Impl> impl) -> Task<void> { co_await impl->syncNow(); }(impl_);
}

void SyncCoordinator::startSync() { impl_->spawn(impl_->syncNow()); }

Task<void> SyncCoordinator::refreshCounts() {
  return [](std::shared_ptr<Impl> impl) -> Task<void> { co_await impl->refreshCounts(); }(impl_);
}

void SyncCoordinator::becameVisible() {
  auto impl = impl_;
  if (!impl->enabled || !impl->deps.systemOnline()) return;
  impl->spawn([](std::shared_ptr<Impl> impl) -> Task<void> {
    co_await impl->refreshCounts();
    co_await impl->syncNow();
  }(impl));
}

IndicatorAction SyncCoordinator::activate() {
  auto action = indicatorActivation(status());
  if (action == IndicatorAction::SyncNow) startSync();
  return action;
}

}  // namespace tallix::offline
