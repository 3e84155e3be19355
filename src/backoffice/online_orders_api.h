#pragma once
// The server calls of the orders screen. Failures arrive as ApiError with the
// server's message; the server checks every transition and the customer's code.
#include <string>

#include "backoffice/online_orders.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {
class ApiClient;
}

namespace tallix::backoffice {

// Active orders only.
Task<OrdersAnswer> listOnlineOrders(core::ApiClient& api);

// PATCH with one order change (the id escaped as one path segment); the
// answer is not read.
Task<void> changeOnlineOrder(core::ApiClient& api, std::string orderId, Json change);

}  // namespace tallix::backoffice
