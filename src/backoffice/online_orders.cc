#include "backoffice/online_orders.h"

#include <algorithm>
#include <cctype>

#include "backoffice/json_fields.h"
#include "pos/records.h"
#include "runtime/text.h"

namespace tallix::backoffice {
namespace {

std::optional<OrderBranch> branchOf(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  OrderBranch b{textOf(*it, "id"), textOf(*it, "name")};
  if (b.id.empty()) return std::nullopt;
  return b;
}

bool isActiveStep(const std::string& status) {
  return status == "paid" || status == "preparing" || status == "ready" || status == "out_for_delivery";
}

}  // namespace

OnlineOrder OnlineOrder::fromJson(const Json& j) {
  OnlineOrder o;
  o.id = textOf(j, "id");
  o.customerName = textOf(j, "customerName");
  o.customerPhone = textOf(j, "customerPhone");
  o.total = pos::numberOr0(j.value("total", Json()));
  o.fulfillmentType = textOf(j, "fulfillmentType");
  o.status = textOf(j, "status");
  o.deliveryZone = textOf(j, "deliveryZone");
  o.customerCommune = textOf(j, "customerCommune");
  o.customerAddress = textOf(j, "customerAddress");
  o.fulfillmentBranch = branchOf(j, "fulfillmentBranch");
  o.suggestedBranch = branchOf(j, "suggestedBranch");
  for (const auto& item : listOf(j, "items")) {
    if (!item.is_object()) continue;
    OrderItem line;
    line.quantity = pos::numberOr0(item.value("quantity", Json()));
    if (auto p = item.find("product"); p != item.end() && p->is_object()) line.productName = textOf(*p, "name");
    o.items.push_back(std::move(line));
  }
  o.notes = textOf(j, "notes");
  return o;
}

OrderStore OrderStore::fromJson(const Json& j) { return {textOf(j, "id"), textOf(j, "name"), textOf(j, "commune")}; }

OrdersAnswer OrdersAnswer::fromJson(const Json& j) {
  OrdersAnswer a;
  if (!j.is_object()) return a;
  for (const auto& o : listOf(j, "orders"))
    if (o.is_object()) a.orders.push_back(OnlineOrder::fromJson(o));
  for (const auto& s : listOf(j, "stores"))
    if (s.is_object()) a.stores.push_back(OrderStore::fromJson(s));
  auto dev = j.find("inDevelopment");
  a.inDevelopment = dev != j.end() && dev->is_boolean() && dev->get<bool>();
  a.message = textOf(j, "message");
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

Json takeAtChange(const OnlineOrder& order, const std::string& storeId) {
  return Json{{"fulfillmentBranchId", storeId}, {"status", order.status == "paid" ? "preparing" : order.status}};
}

std::string orderStoreLabel(const OrderStore& store) {
  return store.commune.empty() ? store.name : store.name + " (" + store.commune + ")";
}

std::string keepCodeDigits(const std::string& typed) { return keepDigits(typed, 4); }

}  // namespace tallix::backoffice
