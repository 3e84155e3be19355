#pragma once
// Goods leaving stock without a sale (own consumption): delivered at once when
// the server can be reached, else queued and replayed under the action's id.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "offline/sale_outbox.h"
#include "offline/sync_ports.h"
#include "domain/product_record.h"
#include "runtime/async.h"

namespace tallix::offline {

// A random version-4 UUID, or prefix + "-" + epoch milliseconds when the
// random source fails.
std::string newClientId(const std::string& fallbackPrefix);

// {id, kind "consumption", branchId, createdAt, payload {motive "other", note?, items}}.
// The note is trimmed and left out when empty.
Json makeConsumptionAction(const std::string& branchId, const std::vector<pos::StockLevel>& items,
                           const std::string& note);

// The request body of "/api/stock/consumption" for a queued or new action.
Json consumptionBody(const Json& action);

struct SubmitActionResult {
  bool queued = false;
  Json answer;  // the server's answer when delivered: count, productName
};

class StockActionOutbox {
 public:
  explicit StockActionOutbox(OutboxDeps deps);

  Task<Json> postConsumption(const Json& body);
  // Fails with the server's refusal (nothing stored), or with the store's error.
  Task<SubmitActionResult> submitStockAction(Json action);
  Task<SyncPassResult> syncPendingActions();
  bool passRunning() const { return flight_.running(); }

 private:
  struct State {
    OutboxDeps deps;
  };
  static Task<SyncPassResult> pass(std::shared_ptr<State> st);

  std::shared_ptr<State> st_;
  SingleFlight<SyncPassResult> flight_;
};

}  // namespace tallix::offline
