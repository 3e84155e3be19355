/*
 * Keeps the online-store orders on screen current and sends the changes made on their cards. A
 * load runs at the start and on every poll, and its answer replaces the orders and stores
 * together. Each card action checks that its order is listed and not busy, builds a small JSON
 * change, and passes through sendChange(), which marks the card busy, sends, and reloads on
 * success. The view derives its buttons from the same rules that the actions check again, because
 * a poll may have changed the order since the card was drawn.
 */
#include "backoffice/orders_presenter.h"

#include <set>

#include "backoffice/online_orders_api.h"
#include "bridge/attempt.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "runtime/es_format.h"

namespace tallix::backoffice {

namespace {
constexpr const char* kOfflineMessage = "Pedidos online requieren internet.";
constexpr const char* kInDevelopmentNotice = "La tienda online está en desarrollo.";
constexpr const char* kLoadFailedMessage = "No se pudieron cargar los pedidos";
constexpr const char* kChangeFailedMessage = "No se pudo actualizar el pedido";
}  // namespace

// Both calls hold the ApiClient by reference, so it must outlive the presenter made with them.
OrdersPresenter::Deps OrdersPresenter::depsFrom(asio::any_io_executor executor, bridge::Bridge& bridge,
                                                std::function<bool()> isOnline, core::ApiClient& api) {
  return Deps{std::move(executor), bridge, std::move(isOnline), [&api] { return listOnlineOrders(api); },
              [&api](std::string orderId, Json change) { return changeOnlineOrder(api, std::move(orderId), std::move(change)); }};
}

OrdersPresenter::OrdersPresenter(Deps deps)
    : Presenter(deps.bridge, deps.executor, "orders"), deps_(std::move(deps)) {
  spawn(load());
  // Loads may overlap; each one's answer replaces the lists when it arrives.
  every(kOrdersPollInterval, [this] { spawn(load()); });
}

Task<void> OrdersPresenter::load() {
  // The orders already loaded stay on screen under the message; only the request is skipped.
  if (deps_.isOnline && !deps_.isOnline()) {
    edit().error = kOfflineMessage;
    edit().loading = false;
    co_return;
  }
  auto request = bridge::attempt(step(deps_.list()));
  auto answer = co_await std::move(request);
  if (answer) {
    apply(std::move(*answer.value));
    edit().error.clear();
  } else {
    // A failed load leaves the last lists and typed codes in place.
    edit().error = core::apiErrorMessageOr(answer.failure, kLoadFailedMessage);
  }
  edit().loading = false;
}

Task<void> OrdersPresenter::refresh() { return load(); }

void OrdersPresenter::apply(OrdersAnswer answer) {
  auto& st = edit();
  // Emptying the orders here also drops every typed code in the cleanup below.
  if (answer.inDevelopment) {
    st.notice = answer.message.empty() ? kInDevelopmentNotice : answer.message;
    st.orders.clear();
    st.stores.clear();
  } else {
    st.notice.clear();
    st.orders = std::move(answer.orders);
    st.stores = std::move(answer.stores);
  }
  // A card lives as long as its order is listed, and its code with it.
  std::set<std::string> listed;
  for (const auto& o : st.orders) listed.insert(o.id);
  // With codes typed for orders 1 and 2 and only 1 still listed, the code of 2 is erased.
  std::erase_if(st.codes, [&](const auto& entry) { return !listed.count(entry.first); });
}

// The pointer goes into the state's list and is valid only until a load replaces that list, so
// callers must finish with it before they suspend.
const OnlineOrder* OrdersPresenter::find(const std::string& id) const {
  for (const auto& o : state().orders)
    if (o.id == id) return &o;
  return nullptr;
}

// Only the order being changed is blocked; the other cards stay usable. With no busy order the
// comparison is true for any id.
bool OrdersPresenter::actionable(const std::string& orderId) const {
  return find(orderId) && state().busyOrderId != orderId;
}

// Takes the id by value because it is needed again after both suspensions.
Task<void> OrdersPresenter::sendChange(std::string orderId, Json change) {
  edit().busyOrderId = orderId;
  edit().error.clear();
  auto request = bridge::attempt(step(deps_.change(orderId, std::move(change))));
  auto sent = co_await std::move(request);
  if (!sent) {
    edit().error = core::apiErrorMessageOr(sent.failure, kChangeFailedMessage);
  } else {
    // The card stays busy until the reload ends, so it does not offer the old step again while the
    // change is already accepted. After a failure there is no reload, which would clear the error
    // message.
    auto reload = load();
    co_await std::move(reload);
  }
  // A change started on another card since then keeps that card busy.
  if (state().busyOrderId == orderId) edit().busyOrderId.reset();
}

// Returns the code as kept, so the field can show it: typing "12345" gives back "1234". When the
// order is busy or gone, the stored code comes back unchanged.
std::string OrdersPresenter::setCode(const std::string& orderId, const std::string& typed) {
  if (!actionable(orderId)) {
    auto it = state().codes.find(orderId);
    return it == state().codes.end() ? std::string() : it->second;
  }
  std::string code = keepCodeDigits(typed);
  edit().codes[orderId] = code;
  return code;
}

Task<void> OrdersPresenter::advance(std::string orderId) {
  // The step is worked out from the order as it is now, not sent by the view, so a late click
  // cannot name a step of its own.
  const OnlineOrder* order = actionable(orderId) ? find(orderId) : nullptr;
  auto next = order ? offeredTransition(*order) : std::nullopt;
  if (!next) co_return;
  Json change{{"status", next->next}};
  // Only the final step carries the customer's code. An untyped code goes as an empty text,
  // leaving the refusal to the server.
  if (next->next == "fulfilled") {
    auto it = state().codes.find(orderId);
    change["pickupCode"] = it == state().codes.end() ? std::string() : it->second;
  }
  auto send = sendChange(std::move(orderId), std::move(change));
  co_await std::move(send);
}

Task<void> OrdersPresenter::assignBranch(std::string orderId, std::string storeId) {
  if (!actionable(orderId) || state().stores.empty()) co_return;
  // The empty choice of the card's list is sent as null, not as an empty id.
  Json change{{"fulfillmentBranchId", storeId.empty() ? Json() : Json(storeId)}};
  auto send = sendChange(std::move(orderId), std::move(change));
  co_await std::move(send);
}

Task<void> OrdersPresenter::takeAt(std::string orderId) {
  const OnlineOrder* order = actionable(orderId) ? find(orderId) : nullptr;
  auto store = order ? takeAtStore(*order, state().stores) : std::nullopt;
  if (!store) co_return;
  // The body is built before sending, while the order pointer is still valid; the reload inside
  // sendChange() replaces the list it points into.
  Json change = takeAtChange(*order, store->id);
  auto send = sendChange(std::move(orderId), std::move(change));
  co_await std::move(send);
}

// Optional parts are added as keys only when they apply, so the view can tell by a key's presence
// what to draw.
Json OrdersPresenter::card(const OnlineOrder& o) const {
  const bool delivery = o.isDelivery();
  const auto& st = state();
  const bool busy = st.busyOrderId && *st.busyOrderId == o.id;
  Json c{{"id", o.id},
         {"customerName", o.customerName},
         {"phone", o.customerPhone},
         {"phoneHref", "tel:" + o.customerPhone},
         {"total", formatPesos(o.total)},
         {"kindTag", delivery ? "Delivery" : "Retiro"},
         {"kindTone", delivery ? "warning" : "info"},
         {"stateLabel", orderStateLabel(o.status, delivery)},
         {"busy", busy}};
  if (delivery) {
    // The delivery zone wins over the customer's commune; with neither, the street line stands
    // alone.
    std::string place = !o.deliveryZone.empty() ? o.deliveryZone : o.customerCommune;
    std::string line = place.empty() ? o.customerAddress : place + " · " + o.customerAddress;
    if (!line.empty()) c["deliveryLine"] = line;
  }
  // An assigned branch hides the suggestion, which is otherwise marked as merely the nearest.
  if (o.fulfillmentBranch) c["branchLine"] = "Sucursal: " + o.fulfillmentBranch->name;
  else if (o.suggestedBranch) c["branchLine"] = "Sucursal: " + o.suggestedBranch->name + " · más cercana";
  Json items = Json::array();
  for (const auto& item : o.items) items.push_back(formatNumberEsCl(item.quantity) + "× " + item.productName);
  c["items"] = std::move(items);
  if (!o.notes.empty()) c["note"] = "Nota: " + o.notes;
  // Without stores there is no chooser, matching assignBranch(), which then does nothing.
  if (!st.stores.empty()) {
    Json choices = Json::array({Json{{"value", ""}, {"label", "Asignar sucursal…"}}});
    for (const auto& s : st.stores) choices.push_back({{"value", s.id}, {"label", orderStoreLabel(s)}});
    // An unassigned order selects the empty value, which is the first choice's.
    c["assign"] = {{"value", o.fulfillmentBranch ? o.fulfillmentBranch->id : std::string()}, {"choices", choices}};
  }
  if (auto next = offeredTransition(o)) {
    // The last step becomes "fulfil", with a code field, and the others a plain "step"; a card has
    // at most one of the two.
    if (next->next == "fulfilled") {
      auto code = st.codes.find(o.id);
      c["fulfil"] = {{"hint", delivery ? "Al entregar: pide nombre y el código de 4 dígitos del cliente"
                                       : "Al retirar: pide nombre y el código de 4 dígitos del cliente"},
                     {"label", next->label},
                     {"code", code == st.codes.end() ? std::string() : code->second}};
    } else {
      c["step"] = {{"label", next->label}};
    }
  }
  // The same rule as in takeAt(), so the button appears only when there is a store to take the
  // order at.
  if (auto store = takeAtStore(o, st.stores)) c["takeAt"] = {{"storeId", store->id}, {"label", "Tomar en " + store->name}};
  return c;
}

Json OrdersPresenter::view() const {
  const auto& st = state();
  Json pickup = Json::array(), delivery = Json::array();
  // Each order goes to exactly one section, in the order the server listed them.
  for (const auto& o : st.orders) (o.isDelivery() ? delivery : pickup).push_back(card(o));
  return Json{
      {"loading", st.loading},
      {"error", st.error},
      {"notice", st.notice},
      {"showLoading", st.loading && st.orders.empty() && st.notice.empty()},
      {"sections",
       Json::array({Json{{"kind", "pickup"},
                         {"title", "Retiro en local"},
                         {"steps", "Pagado → Preparando → Listo para retiro → Completado"},
                         {"empty", "No hay retiros activos"},
                         {"cards", std::move(pickup)}},
                    Json{{"kind", "delivery"},
                         {"title", "Delivery"},
                         {"steps", "Pagado → Preparando → Listo para envío → En camino → Completado"},
                         {"empty", "No hay envíos activos"},
                         {"cards", std::move(delivery)}}})}};
}

void OrdersPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  // The handlers copy this helper because they are kept in the table after this function returns.
  auto text = [](const Json& a, const char* key) { return a.at(key).get<std::string>(); };
  bridge::Intents<OrdersPresenter>(table, bridge, "orders")
      .add("refresh", {}, [](OrdersPresenter& p, const Json&) { return p.refresh(); })
      .add("setCode", {{"orderId", ArgType::String}, {"code", ArgType::String}},
           [text](OrdersPresenter& p, const Json& a) { return Json(p.setCode(text(a, "orderId"), text(a, "code"))); })
      .add("advance", {{"orderId", ArgType::String}}, [text](OrdersPresenter& p, const Json& a) { return p.advance(text(a, "orderId")); })
      .add("assignBranch", {{"orderId", ArgType::String}, {"storeId", ArgType::StringOrNull}},
           [text](OrdersPresenter& p, const Json& a) {
             // A null store becomes the empty id, which assignBranch() turns back into null for
             // the server.
             const Json& store = a.at("storeId");
             return p.assignBranch(text(a, "orderId"), store.is_string() ? store.get<std::string>() : std::string());
           })
      .add("takeAt", {{"orderId", ArgType::String}}, [text](OrdersPresenter& p, const Json& a) { return p.takeAt(text(a, "orderId")); });
}

}  // namespace tallix::backoffice
