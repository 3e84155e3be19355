/*
 * Reads the server's online orders into plain records and decides what an order's card may offer.
 * Parsing is lenient: missing or mistyped fields become empty values, and list entries that are
 * not objects are skipped. The card rules are pure functions of an order and the store list, so
 * the same rule can both draw a button and carry out its action.
 */
#include "backoffice/online_orders.h"

#include <algorithm>
#include <cctype>

#include "domain/fields.h"
#include "runtime/text.h"

namespace tallix::backoffice {
namespace {

std::optional<OrderBranch> branchOf(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  OrderBranch b{textField(*it, "id"), textField(*it, "name")};
  // A branch without an id counts as none, since takeAtStore() takes the mere presence of a branch
  // as an assignment.
  if (b.id.empty()) return std::nullopt;
  return b;
}

// Paid and not yet finished. Pending, fulfilled, failed, cancelled and unknown states are all
// outside.
bool isActiveStep(const std::string& status) {
  return status == "paid" || status == "preparing" || status == "ready" || status == "out_for_delivery";
}

}  // namespace

OnlineOrder OnlineOrder::fromJson(const Json& j) {
  OnlineOrder o;
  o.id = textField(j, "id");
  o.customerName = textField(j, "customerName");
  o.customerPhone = textField(j, "customerPhone");
  o.total = numberField(j, "total");
  o.fulfillmentType = textField(j, "fulfillmentType");
  o.status = textField(j, "status");
  o.deliveryZone = textField(j, "deliveryZone");
  o.customerCommune = textField(j, "customerCommune");
  o.customerAddress = textField(j, "customerAddress");
  o.fulfillmentBranch = branchOf(j, "fulfillmentBranch");
  o.suggestedBranch = branchOf(j, "suggestedBranch");
  for (const auto& item : listField(j, "items")) {
    if (!item.is_object()) continue;
    OrderItem line;
    line.quantity = numberField(item, "quantity");
    // A line without a product keeps its quantity, with an empty name.
    if (auto p = item.find("product"); p != item.end() && p->is_object()) line.productName = textField(*p, "name");
    o.items.push_back(std::move(line));
  }
  o.notes = textField(j, "notes");
  return o;
}

OrderStore OrderStore::fromJson(const Json& j) { return {textField(j, "id"), textField(j, "name"), textField(j, "commune")}; }

OrdersAnswer OrdersAnswer::fromJson(const Json& j) {
  OrdersAnswer a;
  if (!j.is_object()) return a;
  for (const auto& o : listField(j, "orders"))
    if (o.is_object()) a.orders.push_back(OnlineOrder::fromJson(o));
  for (const auto& s : listField(j, "stores"))
    if (s.is_object()) a.stores.push_back(OrderStore::fromJson(s));
  auto dev = j.find("inDevelopment");
  // Only a JSON true counts; a 1 or the text "true" reads as false.
  a.inDevelopment = dev != j.end() && dev->is_boolean() && dev->get<bool>();
  a.message = textField(j, "message");
  return a;
}

std::string orderStateLabel(const std::string& status, bool delivery) {
  if (status == "pending") return "Pendiente de pago";
  if (status == "paid") return "Pagado";
  if (status == "preparing") return "Preparando";
  if (status == "ready") return delivery ? "Listo para envío" : "Listo para retiro";
  if (status == "out_for_delivery") return "En camino";
  if (status == "fulfilled") return delivery ? "Entregado" : "Retirado";
  if (status == "failed") return "Fallido";
  if (status == "cancelled") return "Cancelado";
  return status;
}

// A pick-up goes paid, preparing, ready, fulfilled; a delivery has out_for_delivery between the
// last two. Any other state offers nothing. orders_presenter asks for the customer's code when
// next is "fulfilled", so that value matters beyond the label.
std::optional<OrderTransition> offeredTransition(const OnlineOrder& order) {
  const bool delivery = order.isDelivery();
  if (order.status == "paid") return OrderTransition{"preparing", "Marcar: Preparando"};
  if (order.status == "preparing")
    return OrderTransition{"ready", delivery ? "Marcar: Listo para envío" : "Marcar: Listo para retiro"};
  if (order.status == "ready")
    return delivery ? OrderTransition{"out_for_delivery", "Marcar: En camino"}
                    : OrderTransition{"fulfilled", "Marcar: Completado (retirado)"};
  if (order.status == "out_for_delivery") return OrderTransition{"fulfilled", "Marcar: Completado (entregado)"};
  return std::nullopt;
}

// With stores A and B, a suggestion of B gives B, while a suggestion of C gives none because the
// choice would be a guess. With A alone, a suggestion of C still gives A.
std::optional<OrderStore> takeAtStore(const OnlineOrder& order, const std::vector<OrderStore>& stores) {
  if (order.fulfillmentBranch || stores.empty() || !isActiveStep(order.status)) return std::nullopt;
  if (order.suggestedBranch) {
    auto it = std::find_if(stores.begin(), stores.end(),
                           [&](const OrderStore& s) { return s.id == order.suggestedBranch->id; });
    if (it != stores.end()) return *it;
  }
  if (stores.size() == 1) return stores.front();
  return std::nullopt;
}

// Taking a paid order also starts its preparation in the same request; a "ready" order stays
// "ready".
Json takeAtChange(const OnlineOrder& order, const std::string& storeId) {
  return Json{{"fulfillmentBranchId", storeId}, {"status", order.status == "paid" ? "preparing" : order.status}};
}

std::string orderStoreLabel(const OrderStore& store) {
  return store.commune.empty() ? store.name : store.name + " (" + store.commune + ")";
}

// "12a345" is kept as "1234".
std::string keepCodeDigits(const std::string& typed) { return keepDigits(typed, 4); }

}  // namespace tallix::backoffice
