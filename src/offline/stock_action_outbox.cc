/*
 * Delivers stock consumption to the server, or stores the action for a later pass when delivery
 * fails for a passing reason. makeConsumptionAction() builds the stored form and consumptionBody()
 * derives the request from it, for the first attempt and for replays alike, so both carry the same
 * client id and creation time. Submission adds a line to the shift journal once the action is
 * delivered or queued; replay adds none.
 */
#include "offline/stock_action_outbox.h"
#include "runtime/text.h"
#include "domain/fields.h"
#include "domain/shift_report.h"

#include <array>
#include <cstdio>

#include <sodium.h>

namespace tallix::offline {

namespace {

}  // namespace

// Returns a random version 4 UUID, or the prefix and the clock, such as
// "consumption-1700000000000", when libsodium cannot start. Two fallback ids made in the same
// millisecond would be equal.
std::string newClientId(const std::string& fallbackPrefix) {
  if (sodium_init() < 0) return fallbackPrefix + "-" + std::to_string(Clock::wallNowMs());
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // The high bits of bytes 6 and 8 carry the UUID version and variant: 0xab becomes 0x4b, and 0xff
  // becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // Room for 32 hex digits, 4 hyphens and the terminating null.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

Json makeConsumptionAction(const std::string& branchId, const std::vector<pos::StockLevel>& items,
                           const std::string& note) {
  Json payload = Json::object();
  payload["motive"] = "other";
  // A note of nothing but blanks is left out, so the payload then has no "note" key.
  if (auto t = trimText(note); !t.empty()) payload["note"] = t;
  payload["items"] = pos::stockLevelsToJson(items);
  return Json{{"id", newClientId("consumption")},
              {"kind", "consumption"},
              {"branchId", branchId},
              {"createdAt", isoNow()},
              {"payload", std::move(payload)}};
}

// Missing fields get defaults rather than throwing, so an incomplete stored action still gives a
// body and the server decides on it.
Json consumptionBody(const Json& action) {
  const Json& payload = action.contains("payload") ? action["payload"] : Json::object();
  Json body = Json::object();
  body["branchId"] = action.value("branchId", "");
  body["motive"] = payload.value("motive", "other");
  if (payload.contains("note") && payload["note"].is_string() && !payload["note"].get<std::string>().empty()) {
    body["note"] = payload["note"];
  }
  body["items"] = payload.value("items", Json::array());
  body["clientActionId"] = action.value("id", "");
  body["createdAt"] = action.value("createdAt", "");
  return body;
}

StockActionOutbox::StockActionOutbox(OutboxDeps deps) : st_(std::make_shared<State>(State{std::move(deps)})) {}

Task<Json> StockActionOutbox::postConsumption(const Json& body) { return st_->deps.api.postConsumption(body); }

namespace {

// The action's line of the shift journal: how many products and units left.
Json consumptionEntry(const Json& action) {
  pos::ShiftEntry e;
  e.key = std::string(pos::shift_kind::kConsumption) + ":" + textField(action, "id");
  e.kind = pos::shift_kind::kConsumption;
  const Json& items = listField(objectField(action, "payload"), "items");
  // Items with quantities 3 and 2 give an amount of 2 products and add 5 to units.
  e.amount = static_cast<std::int64_t>(items.size());
  for (const auto& item : items) e.units += numberField(item, "quantity");
  e.note = textField(objectField(action, "payload"), "note");
  return e.toJson();
}

}  // namespace

Task<SubmitActionResult> StockActionOutbox::submitStockAction(Json action) {
  auto st = st_;
  auto& deps = st->deps;
  // Built before the action is moved into the queue, since the journal line needs its id and
  // payload afterwards.
  const Json entry = consumptionEntry(action);
  std::optional<SubmitActionResult> result;
  if (deps.isOnline()) {
    std::exception_ptr failure;
    try {
      auto answer = co_await deps.api.postConsumption(consumptionBody(action));
      result = SubmitActionResult{false, std::move(answer)};
    } catch (...) {
      failure = std::current_exception();
    }
    if (!result && !isRetryableFailure(failure, deps.isOnline())) std::rethrow_exception(failure);
  }
  if (!result) {
    // If queueing fails, the exception goes to the caller and no journal line is written, as the
    // consumption was neither delivered nor kept.
    co_await deps.store.queueStockAction(std::move(action));
    result = SubmitActionResult{true, Json()};
  }
  // The consumption stands whatever happens to its line in the journal.
  try {
    auto record = deps.store.recordShiftEntry(entry);
    co_await std::move(record);
  } catch (...) {
    if (deps.log) deps.log("warn", "shift", "Consumo propio sin registrar en el resumen del turno");
  }
  co_return std::move(*result);
}

Task<SyncPassResult> StockActionOutbox::syncPendingActions() {
  auto st = st_;
  // The lambda holds its own reference to the State, and callers that arrive during a pass get
  // that pass's result.
  return flight_.run([st] { return pass(st); });
}

Task<SyncPassResult> StockActionOutbox::pass(std::shared_ptr<State> st) {
  auto& deps = st->deps;
  SyncPassResult r;
  if (!deps.isOnline()) co_return r;
  auto queued = co_await deps.store.listPendingActions();
  if (queued.empty()) co_return r;
  r.hadPending = true;

  for (auto& action : queued) {
    const std::string id = action.value("id", "");
    std::exception_ptr failure;
    bool delivered = false;
    try {
      // Only consumption is ever sent; anything else is dropped as done.
      if (action.value("kind", "") == "consumption") co_await deps.api.postConsumption(consumptionBody(action));
      delivered = true;
      co_await deps.store.removePendingAction(id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      ++r.synced;
      continue;
    }
    const std::string text = failureText(failure);
    // A failure after delivery comes from the queue removal, so the action stays queued and is
    // sent again later under the same id. If markActionFailed() throws, the pass ends there.
    if (!delivered && isPermanentRejection(failure)) {
      co_await deps.store.markActionFailed(id, text);
      ++r.failed;
      continue;
    }
    // Unlike the sale replay, there is no growing delay here: the next action is tried at once.
    ++r.retryableErrors;
    deps.log("info", "sync", "Acción pendiente " + id + ": " + text);
  }
  if (r.synced > 0) deps.log("info", "sync", "Sincronizadas " + std::to_string(r.synced) + " acciones de stock");
  co_return r;
}

}  // namespace tallix::offline
