#pragma once
// Online-store orders as the till reads them, and the rules of their card:
// state labels, the step offered next, the "Tomar en" store, the code field.
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.h"

namespace tallix::backoffice {

struct OrderBranch {
  std::string id;
  std::string name;
};

struct OrderItem {
  double quantity = 0;
  std::string productName;
};

struct OnlineOrder {
  std::string id;
  std::string customerName;
  std::string customerPhone;
  double total = 0;
  std::string fulfillmentType;  // "delivery"; anything else is a pick-up
  std::string status;
  std::string deliveryZone;
  std::string customerCommune;
  std::string customerAddress;
  std::optional<OrderBranch> fulfillmentBranch;
  std::optional<OrderBranch> suggestedBranch;
  std::vector<OrderItem> items;
  std::string notes;

  bool isDelivery() const { return fulfillmentType == "delivery"; }
  static OnlineOrder fromJson(const Json& j);
};

// A branch that can fulfil orders.
struct OrderStore {
  std::string id;
  std::string name;
  std::string commune;  // empty when it has none
  static OrderStore fromJson(const Json& j);
};

// GET "/api/online-store/orders?active=1". A field that is not a list counts
// as an empty list.
struct OrdersAnswer {
  std::vector<OnlineOrder> orders;
  std::vector<OrderStore> stores;
  bool inDevelopment = false;
  std::string message;
  static OrdersAnswer fromJson(const Json& j);
};

// "Listo para retiro" / "Listo para envío" and the other labels; an unknown
// state is shown as its own text.
std::string orderStateLabel(const std::string& status, bool delivery);

struct OrderTransition {
  std::string next;
  std::string label;
};
// The step the card offers from the order's state, if any.
std::optional<OrderTransition> offeredTransition(const OnlineOrder& order);

// The store a "Tomar en" button takes the order at: only for an order without
// an assigned branch in an active state; the suggested store when it is listed,
// else the only store.
std::optional<OrderStore> takeAtStore(const OnlineOrder& order, const std::vector<OrderStore>& stores);

// The body of "Tomar en": the store, and "preparing" for a paid order, else
// the state it has.
Json takeAtChange(const OnlineOrder& order, const std::string& storeId);

// "Nombre (Comuna)", or the name alone.
std::string orderStoreLabel(const OrderStore& store);

// What the code field keeps: the digits typed, at most four.
std::string keepCodeDigits(const std::string& typed);

}  // namespace tallix::backoffice
