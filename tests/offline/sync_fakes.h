/*
 * Replaces what the outboxes talk to, so a test can choose how each server call and store
 * operation ends and then inspect what happened. A call to the fake server is recorded, takes the
 * next scripted outcome, may wait to be released, and then throws or registers its id. The store
 * passes operations on to the real one, with switches that fail some of them before or after the
 * write. Scripts, switches and records are public members that tests set and read directly. The
 * callables handed out keep a pointer to their fake, so the fakes must outlive the outboxes that
 * use them.
 */
#pragma once
// A scripted stand-in for the server's sale and consumption endpoints, and a
// store whose single operations can be made to fail, for the sync engine's
// tests on virtual time.
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/api_error.h"
#include "offline/offline_db.h"
#include "offline/sync_ports.h"
#include "support/test_loop.h"

namespace tallix::offline::testing {

struct Outcome {
  // Not explicit, so a test can queue a bare status such as 503. The defaults describe an
  // immediate success.
  Outcome(int status = 200, std::string message = {}, bool hang = false)
      : status(status), message(std::move(message)), hang(hang) {}
  int status;           // 0: no answer (network failure); -1: a failure that is no ApiError
  std::string message;  // error text for a failure
  bool hang;            // wait until release()
};

class FakeServer {
 public:
  explicit FakeServer(asio::any_io_executor ex) : ex_(ex) {}

  struct Call {
    std::string id;
    Clock::time_point at;
    Json body;
  };
  // Filled as a call arrives, before its outcome applies, so failed and waiting calls are in the
  // list too.
  std::vector<Call> saleCalls;
  std::vector<Call> consumptionCalls;
  std::deque<Outcome> saleOutcomes;         // used up one per call; default success
  std::deque<Outcome> consumptionOutcomes;
  std::map<std::string, int> registeredSales;    // clientSaleId → times registered
  std::map<std::string, int> registeredActions;  // clientActionId → times registered
  int nextTicket = 1000;

  // Wakes the calls waiting now; a later one gets a new gate and waits for the next release. Each
  // waiting coroutine holds its own reference to its event, so clearing the list does not destroy
  // it.
  void release() {
    for (auto& e : gates_) e->set();
    gates_.clear();
  }
  size_t hanging() const { return gates_.size(); }

  SyncApi api() {
    SyncApi a;
    a.postSale = [this](Json sale) -> Task<PostSaleResult> {
      auto id = sale.value("clientSaleId", "");
      saleCalls.push_back({id, Clock::now(), sale});
      // Taken before any waiting, so outcomes go to calls in order of arrival, even if a held call
      // finishes after later ones.
      auto outcome = take(saleOutcomes);
      if (outcome.hang) co_await gate();
      // Comes after the gate, so a held call can still fail once released. A failing call never
      // reaches the registration below.
      fail(outcome);
      PostSaleResult r;
      // The first success for an id finds 0 and is no replay. A second finds 1, reports a replay,
      // and the count is put back to 1. The ticket number advances on both.
      r.replayed = registeredSales[id]++ > 0;
      if (r.replayed) registeredSales[id] = 1;
      r.result = Json{{"id", "srv-" + id}, {"ticketNumber", nextTicket++}};
      co_return r;
    };
    a.postConsumption = [this](Json body) -> Task<Json> {
      consumptionCalls.push_back({body.value("clientActionId", ""), Clock::now(), body});
      auto outcome = take(consumptionOutcomes);
      if (outcome.hang) co_await gate();
      fail(outcome);
      // Set, not added to, so repeats leave it at 1; consumptionCalls shows how often the action
      // was sent.
      registeredActions[body.value("clientActionId", "")] = 1;
      co_return Json{{"count", 1}};
    };
    return a;
  }

 private:
  static Outcome take(std::deque<Outcome>& q) {
    // An exhausted script means success with status 200, so tests list only the outcomes they care
    // about.
    if (q.empty()) return {};
    auto o = q.front();
    q.pop_front();
    return o;
  }
  // Any 2xx returns normally. A negative status throws a plain runtime_error, and everything else,
  // 0 included, an ApiError carrying the status. With no message, 503 reads "Error 503".
  static void fail(const Outcome& o) {
    if (o.status >= 200 && o.status < 300) return;
    if (o.status < 0) throw std::runtime_error(o.message);
    throw core::ApiError(o.message.empty() ? "Error " + std::to_string(o.status) : o.message, o.status);
  }
  Task<void> gate() {
    auto e = std::make_shared<Event>(ex_);
    gates_.push_back(e);
    co_await e->wait();
  }
  asio::any_io_executor ex_;
  std::vector<std::shared_ptr<Event>> gates_;
};

// The real database (in memory) with switches that make one operation fail.
class FaultyStore : public SyncStore {
 public:
  using SyncStore::SyncStore;
  // Each switch stays on until the test turns it off. The operation then fails without reaching
  // the real store, so nothing is written or removed.
  bool failRemoveSale = false;
  bool failMarkSaleFailed = false;
  bool failRemoveAction = false;
  bool failCounts = false;
  bool failEnqueue = false;
  bool failQueueAction = false;
  // These fail only after their write went through (the failure arrives late).
  bool failAfterWrite = false;
  // The counters go up when the operation is asked for, whether or not it succeeds later.
  int listPendingSalesCalls = 0;
  int saveDraftCalls = 0;
  int deleteDraftCalls = 0;
  // Told the name of each operation below as it is asked for, before it starts.
  std::function<void(const std::string& operation)> beforeCall;

  Task<void> saveDraft(Json draft) override {
    ++saveDraftCalls;
    return SyncStore::saveDraft(std::move(draft));
  }
  Task<void> deleteDraft(std::string branchId) override {
    ++deleteDraftCalls;
    notify("deleteDraft");
    return late(SyncStore::deleteDraft(std::move(branchId)));
  }
  Task<void> requeueFailedSale(std::string id) override {
    notify("requeueFailedSale");
    return late(SyncStore::requeueFailedSale(std::move(id)));
  }
  Task<void> deleteFailedSale(std::string id) override {
    notify("deleteFailedSale");
    return late(SyncStore::deleteFailedSale(std::move(id)));
  }
  Task<void> addBackCatalogStock(std::string branchId, Json items) override {
    notify("addBackCatalogStock");
    return SyncStore::addBackCatalogStock(std::move(branchId), std::move(items));
  }
  int listPendingActionsCalls = 0;

  Task<std::vector<Json>> listPendingSales() override {
    ++listPendingSalesCalls;
    notify("listPendingSales");
    return SyncStore::listPendingSales();
  }
  Task<std::vector<Json>> listPendingActions() override {
    ++listPendingActionsCalls;
    return SyncStore::listPendingActions();
  }
  Task<void> removePendingSale(std::string id) override {
    if (failRemoveSale) return failing<void>();
    return SyncStore::removePendingSale(std::move(id));
  }
  Task<void> markSaleFailed(std::string id, std::string error) override {
    if (failMarkSaleFailed) return failing<void>();
    return SyncStore::markSaleFailed(std::move(id), std::move(error));
  }
  Task<void> removePendingAction(std::string id) override {
    if (failRemoveAction) return failing<void>();
    return SyncStore::removePendingAction(std::move(id));
  }
  Task<std::int64_t> countPendingSales() override {
    // Told before the switch is read, so beforeCall can turn the failure on for this very call.
    notify("countPendingSales");
    if (failCounts) return failing<std::int64_t>();
    return SyncStore::countPendingSales();
  }
  Task<void> queueStockAction(Json action) override {
    notify("queueStockAction");
    if (failQueueAction) return failing<void>();
    return SyncStore::queueStockAction(std::move(action));
  }
  // The default for shiftEntry is repeated because an override does not inherit default arguments
  // when called through this class.
  Task<std::int64_t> enqueueOfflineSale(Json sale, Json items, Json shiftEntry = nullptr) override {
    notify("enqueueOfflineSale");
    if (failEnqueue) return failing<std::int64_t>();
    return SyncStore::enqueueOfflineSale(std::move(sale), std::move(items), std::move(shiftEntry));
  }

 private:
  void notify(const std::string& operation) {
    // Calling an empty std::function would throw, and most tests may leave it unset.
    if (beforeCall) beforeCall(operation);
  }
  Task<void> late(Task<void> op) {
    // The switch is read when the operation is requested, not when it finishes.
    if (!failAfterWrite) return op;
    // The operation is passed as a parameter, which lives in the coroutine frame. A capture would
    // live in the temporary lambda, which is gone once this function returns.
    return [](Task<void> op) -> Task<void> {
      co_await std::move(op);
      throw OfflineDbError("disk I/O error");
    }(std::move(op));
  }
  template <class T>
  static Task<T> failing() {
    throw OfflineDbError("disk I/O error");
    // Never reached, but the co_return makes this a coroutine, so the error arises inside the task
    // and not in the plain function call.
    if constexpr (std::is_void_v<T>) co_return; else co_return T();
  }
};

// A log that keeps (category, message) pairs.
struct LogRecorder {
  std::vector<std::pair<std::string, std::string>> lines;
  // The function writes into this recorder, so the recorder must outlive whoever logs through it.
  // The first argument is dropped.
  LogFn fn() {
    return [this](const std::string&, const std::string& category, const std::string& message) {
      lines.emplace_back(category, message);
    };
  }
  int count(const std::string& category, const std::string& prefix) const {
    int n = 0;
    // rfind from position 0 can match only at the start, which makes this a prefix test. An empty
    // prefix counts the whole category.
    for (auto& [c, m] : lines)
      if (c == category && m.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // Unlike count(), this needs the whole message to be equal.
  bool has(const std::string& category, const std::string& message) const {
    for (auto& [c, m] : lines)
      if (c == category && m == message) return true;
    return false;
  }
};

}  // namespace tallix::offline::testing
