/*
 * Separates replay logic from storage and network. Each virtual store operation takes its
 * arguments by value, moves them into the OfflineDb method of the same name and hands back that
 * method's task, so errors reach whoever awaits it. The server calls are plain function objects
 * that can be replaced one by one. A replay pass reports its outcome as counts, and runBoth lets
 * two such passes or counts proceed together while the caller waits once.
 */
#pragma once
// The seams of the sync engine: the local stores it reads and writes, the two
// server calls it makes and the log. Production forwards to OfflineDb and the
// API client; tests override single operations to make a store fail.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "offline/offline_db.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {
class ApiClient;
}

namespace tallix::offline {

// Borrows the database, which has to outlive the store and the tasks it returned.
class SyncStore {
 public:
  explicit SyncStore(OfflineDb& db) : db_(db) {}
  virtual ~SyncStore() = default;

  // Without a shift entry, JSON null is passed on. Default arguments follow the static type, so a
  // call through SyncStore uses this one even when the method is overridden.
  virtual Task<std::int64_t> enqueueOfflineSale(Json sale, Json items, Json shiftEntry = nullptr) {
    return db_.enqueueOfflineSale(std::move(sale), std::move(items), std::move(shiftEntry));
  }
  virtual Task<void> recordShiftEntry(Json entry) { return db_.recordShiftEntry(std::move(entry)); }
  virtual Task<std::vector<Json>> listPendingSales() { return db_.listPendingSales(); }
  virtual Task<std::int64_t> countPendingSales() { return db_.countPendingSales(); }
  virtual Task<void> removePendingSale(std::string id) { return db_.removePendingSale(std::move(id)); }
  virtual Task<void> markSaleFailed(std::string id, std::string error) { return db_.markSaleFailed(std::move(id), std::move(error)); }
  virtual Task<std::vector<Json>> listFailedSales() { return db_.listFailedSales(); }
  virtual Task<std::int64_t> countFailedSales() { return db_.countFailedSales(); }
  virtual Task<void> requeueFailedSale(std::string id) { return db_.requeueFailedSale(std::move(id)); }
  virtual Task<void> deleteFailedSale(std::string id) { return db_.deleteFailedSale(std::move(id)); }

  virtual Task<void> queueStockAction(Json action) { return db_.queueStockAction(std::move(action)); }
  virtual Task<std::vector<Json>> listPendingActions() { return db_.listPendingActions(); }
  virtual Task<std::int64_t> countPendingActions() { return db_.countPendingActions(); }
  virtual Task<void> removePendingAction(std::string id) { return db_.removePendingAction(std::move(id)); }
  virtual Task<void> markActionFailed(std::string id, std::string error) { return db_.markActionFailed(std::move(id), std::move(error)); }
  virtual Task<std::vector<Json>> listFailedActions() { return db_.listFailedActions(); }
  virtual Task<std::int64_t> countFailedActions() { return db_.countFailedActions(); }
  virtual Task<void> requeueFailedAction(std::string id) { return db_.requeueFailedAction(std::move(id)); }
  virtual Task<void> deleteFailedAction(std::string id) { return db_.deleteFailedAction(std::move(id)); }

  virtual Task<void> saveBranchCatalog(std::string branchId, Json products, Json categories) {
    return db_.saveBranchCatalog(std::move(branchId), std::move(products), std::move(categories));
  }
  virtual Task<void> addBackCatalogStock(std::string branchId, Json items) { return db_.addBackCatalogStock(std::move(branchId), std::move(items)); }

  virtual Task<void> saveDraft(Json draft) { return db_.saveDraft(std::move(draft)); }
  virtual Task<std::optional<Json>> loadDraft(std::string branchId) { return db_.loadDraft(std::move(branchId)); }
  virtual Task<void> deleteDraft(std::string branchId) { return db_.deleteDraft(std::move(branchId)); }

  // Direct access to the database; calls made through it bypass any override in a derived store.
  OfflineDb& db() { return db_; }

 private:
  OfflineDb& db_;
};

struct PostSaleResult {
  Json result;            // the registered sale, with its ticketNumber
  bool replayed = false;  // "X-Tallix-Idempotent-Replay: 1"
};

// The functions from makeSyncApi capture the API client by reference, so it has to outlive this
// object and its copies.
struct SyncApi {
  std::function<Task<PostSaleResult>(Json sale)> postSale;
  std::function<Task<Json>(Json body)> postConsumption;
};

// "POST /api/sales" and "POST /api/stock/consumption" through the API client.
SyncApi makeSyncApi(core::ApiClient& api);

using LogFn = std::function<void(const std::string& level, const std::string& category, const std::string& message)>;

// The result of one replay pass.
struct SyncPassResult {
  int synced = 0;
  int failed = 0;
  int retryableErrors = 0;
  bool hadPending = false;
  bool operator==(const SyncPassResult&) const = default;
};

// Runs two tasks at the same time and waits for both; a failure of either is
// rethrown only after the other has ended too.
template <class A, class B>
Task<std::pair<A, B>> runBoth(Task<A> a, Task<B> b) {
  // Both tasks run on the awaiting coroutine's executor. The state below has no lock, so that
  // executor must not run two handlers at the same time.
  auto ex = co_await asio::this_coro::executor;
  // Shared by the waiting coroutine and both completion handlers, so it lasts until the last of
  // them lets go.
  struct State {
    explicit State(asio::any_io_executor e) : done(e) {}
    // Stays empty when its task fails. Both tasks have to return a value, as an optional of void
    // does not exist; that rules out Task<void>.
    std::optional<A> ra;
    std::optional<B> rb;
    std::exception_ptr error;
    int left = 2;
    Event done;
  };
  auto st = std::make_shared<State>(ex);
  auto finish = [st](std::exception_ptr e) {
    // The first failure is kept and a second one dropped, since only one can be rethrown.
    if (e && !st->error) st->error = e;
    // Counts failures as well as successes: left goes 2, 1, 0, and only the last task to end wakes
    // the waiter.
    if (--st->left == 0) st->done.set();
  };
  // On failure v carries no result, so it is stored only when e is null.
  asio::co_spawn(ex, std::move(a), [st, finish](std::exception_ptr e, A v) {
    if (!e) st->ra.emplace(std::move(v));
    finish(e);
  });
  asio::co_spawn(ex, std::move(b), [st, finish](std::exception_ptr e, B v) {
    if (!e) st->rb.emplace(std::move(v));
    finish(e);
  });
  co_await st->done.wait();
  // Has to precede the line below, which dereferences both optionals. Results keep the order of
  // the arguments, not of completion: nested calls yielding 2 and 1, then 0 and 1, return {{2, 1},
  // {0, 1}}.
  if (st->error) std::rethrow_exception(st->error);
  co_return std::pair<A, B>{std::move(*st->ra), std::move(*st->rb)};
}

}  // namespace tallix::offline
