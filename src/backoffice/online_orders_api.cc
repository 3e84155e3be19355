#include "backoffice/online_orders_api.h"

#include "services/api_client.h"
#include "services/catalog_api.h"

namespace tallix::backoffice {

Task<OrdersAnswer> listOnlineOrders(core::ApiClient& api) {
  auto request = api.apiRequest("/api/online-store/orders?active=1");
  auto body = co_await std::move(request);
  co_return OrdersAnswer::fromJson(body.value_or(Json::object()));
}

Task<void> changeOnlineOrder(core::ApiClient& api, std::string orderId, Json change) {
  core::ApiOptions options;
  options.method = "PATCH";
  options.body = change.dump();
  // Escaped so that an id can only ever name an order, never another path.
  auto request = api.apiRequest("/api/online-store/orders/" + pos::encodeUriComponent(orderId), std::move(options));
  co_await std::move(request);
}

}  // namespace tallix::backoffice
