#include "offline/sync_ports.h"

#include "services/api_client.h"

namespace tallix::offline {

SyncApi makeSyncApi(core::ApiClient& api) {
  SyncApi s;
  s.postSale = [&api](Json sale) -> Task<PostSaleResult> {
    core::ApiOptions options;
    options.method = "POST";
    options.body = sale.dump();
    options.repeatable = true;  // registered once per clientSaleId
    // Delivered only when the server's own answer names the ticket.
    options.answerReadable = [](const Json& data) {
      return data.is_object() && data.contains("ticketNumber") && data["ticketNumber"].is_number();
    };
    auto response = co_await api.apiSend("/api/sales", std::move(options));
    PostSaleResult r;
    r.result = response.data.value_or(Json());
    r.replayed = response.header("X-Tallix-Idempotent-Replay").value_or("") == "1";
    co_return r;
  };
  s.postConsumption = [&api](Json body) -> Task<Json> {
    core::ApiOptions options;
    options.method = "POST";
    options.body = body.dump();
    options.repeatable = true;  // registered once per clientActionId
    // The own-consumption screen reads the registered count.
    options.answerReadable = [](const Json& data) {
      return data.is_object() && data.contains("count") && data["count"].is_number();
    };
    auto data = co_await api.apiRequest("/api/stock/consumption", std::move(options));
    co_return data.value_or(Json());
  };
  return s;
}

}  // namespace tallix::offline
