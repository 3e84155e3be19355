/*
 * Delivers sales to the server directly or through the store's queue. submitSale() tries the
 * server first when online and queues the sale if the failure looks temporary; syncPendingSales()
 * later runs pass() over the queue, one sale at a time and in the order listed. Calls that overlap
 * share a single pass through flight_. Coroutines hold the shared State, but the store inside it
 * is a plain reference and must outlive them.
 */
#include "offline/sale_outbox.h"

#include <algorithm>

#include "runtime/checked_integer.h"

namespace tallix::offline {

namespace {

Json stockItems(const pos::SalePayload& sale) {
  Json items = Json::array();
  for (const auto& item : sale.items) items.push_back(Json{{"productId", item.productId}, {"quantity", jsonNumber(item.quantity)}});
  return items;
}

// A missing, non-numeric or unrepresentable number becomes 0 instead of an error, because by then
// the server has already accepted the sale.
std::int64_t ticketNumberOf(const Json& registered) {
  if (registered.is_object() && registered.contains("ticketNumber")) {
    return toInteger<std::int64_t>(numberOr0(registered["ticketNumber"])).value_or(0);
  }
  return 0;
}

}  // namespace

SaleOutbox::SaleOutbox(OutboxDeps deps) : st_(std::make_shared<State>(State{std::move(deps)})) {}

Task<PostSaleResult> SaleOutbox::postSale(const pos::SalePayload& sale) { return st_->deps.api.postSale(sale.toJson()); }

Task<SubmitSaleResult> SaleOutbox::submitSale(pos::SalePayload sale, std::optional<pos::ShiftEntry> shiftEntry) {
  auto st = st_;
  auto& deps = st->deps;
  if (deps.isOnline()) {
    // The error is kept for later because co_await is not allowed inside a catch handler, and
    // queueing has to await the store.
    std::exception_ptr failure;
    std::optional<std::int64_t> delivered;
    try {
      auto posted = co_await deps.api.postSale(sale.toJson());
      delivered = ticketNumberOf(posted.result);
      deps.log("info", "sale", "online: #" + std::to_string(*delivered));
    } catch (...) {
      failure = std::current_exception();
    }
    if (delivered) {
      if (shiftEntry) {
        shiftEntry->ticketNumber = static_cast<double>(*delivered);
        // The sale stands whatever happens to its line in the journal.
        try {
          auto record = deps.store.recordShiftEntry(shiftEntry->toJson());
          co_await std::move(record);
        } catch (...) {
          if (deps.log) deps.log("warn", "shift", "Venta #" + std::to_string(*delivered) + " sin registrar en el resumen del turno");
        }
      }
      co_return SubmitSaleResult{*delivered, false};
    }
    // The online state is read again here: if the machine dropped off the network during the
    // request, the sale is queued whatever the error was.
    if (!isRetryableFailure(failure, deps.isOnline())) std::rethrow_exception(failure);
  }
  auto enqueue = deps.store.enqueueOfflineSale(sale.toJson(), stockItems(sale),
                                               shiftEntry ? shiftEntry->toJson() : Json(nullptr));
  auto number = co_await std::move(enqueue);
  deps.log("info", "sale", "offline: #" + std::to_string(number));
  co_return SubmitSaleResult{number, true};
}

Task<SyncPassResult> SaleOutbox::syncPendingSales() {
  auto st = st_;
  return flight_.run([st] { return pass(st); });
}

Task<SyncPassResult> SaleOutbox::pass(std::shared_ptr<State> st) {
  auto& deps = st->deps;
  SyncPassResult r;
  if (!deps.isOnline()) co_return r;
  auto queued = co_await deps.store.listPendingSales();
  if (queued.empty()) co_return r;
  r.hadPending = true;

  Clock::duration delay{0};
  for (auto& sale : queued) {
    if (delay > Clock::duration::zero()) co_await sleepFor(delay);
    const std::string id = sale.value("clientSaleId", "");
    std::exception_ptr failure;
    bool delivered = false;
    bool replayed = false;
    try {
      auto posted = co_await deps.api.postSale(sale);
      delivered = true;
      replayed = posted.replayed;
      // Removal failing is a transient failure: the sale stays queued and a
      // later pass gets it accepted as a replay.
      co_await deps.store.removePendingSale(id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      ++r.synced;
      delay = Clock::duration::zero();
      if (replayed) deps.log("info", "sync", "Reintento pendiente " + id + ": Venta ya registrada (reintento idempotente)");
      continue;
    }
    const std::string text = failureText(failure);
    // The delivered test matters when removal from the queue is what failed: a sale the server has
    // accepted must not be marked as failed.
    if (!delivered && isPermanentRejection(failure)) {
      // A store failure here ends the pass; the sale stays queued.
      co_await deps.store.markSaleFailed(id, text);
      ++r.failed;
      delay = Clock::duration::zero();
      continue;
    }
    ++r.retryableErrors;
    deps.log("info", "sync", "Reintento pendiente " + id + ": " + text);
    // Consecutive transient failures space out the following sales: 1000, 2000, 4000 and so on to
    // 32000, then 60000 because 64000 exceeds the cap. A success or a permanent refusal sets the
    // delay back to zero. The failed sale itself is not tried again in this pass.
    delay = delay == Clock::duration::zero() ? kFirstDelay : std::min(delay * 2, kMaxDelay);
  }
  if (r.synced > 0) deps.log("info", "sync", "Sincronizadas " + std::to_string(r.synced) + " ventas");
  co_return r;
}

}  // namespace tallix::offline
