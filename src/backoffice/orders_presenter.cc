#include "backoffice/orders_presenter.h"

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "backoffice/online_orders_api.h"
#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/api_error.h"
#include "core/core_services.h"
#include "runtime/es_format.h"

// Tasks are awaited by name: GCC 12 destroys temporaries of a co_await operand twice.

namespace tallix::backoffice {

inline constexpr const char* kOfflineMessage = "Pedidos online requieren internet.";
inline constexpr const char* kInDevelopmentNotice = "La tienda online está en desarrollo.";
inline constexpr const char* kLoadFailedMessage = "No se pudieron cargar los pedidos";
inline constexpr const char* kChangeFailedMessage = "No se pudo actualizar el pedido";

struct OrdersPresenter::Shared {
  explicit Shared(Deps d) : deps(std::move(d)), poll(deps.executor) {}

  Deps deps;
  OrdersState state;
  Timer poll;
  bool destroyed = false;

  void publish() {
    if (!destroyed) deps.bridge.publish("orders", view());
  }

  const OnlineOrder* find(const std::string& id) const {
    for (const auto& o : state.orders)
      if (o.id == id) return &o;
    return nullptr;
  }

  void apply(OrdersAnswer answer) {
    if (answer.inDevelopment) {
      state.notice = answer.message.empty() ? kInDevelopmentNotice : answer.message;
      state.orders.clear();
      state.stores.clear();
    } else {
      state.notice.clear();
      state.orders = std::move(answer.orders);
      state.stores = std::move(answer.stores);
    }
    // A card lives as long as its order is listed, and its code with it.
    std::set<std::string> listed;
    for (const auto& o : state.orders) listed.insert(o.id);
    std::erase_if(state.codes, [&](const auto& entry) { return !listed.count(entry.first); });
  }

  Json card(const OnlineOrder& o) const {
    const bool delivery = o.isDelivery();
    const bool busy = state.busyOrderId && *state.busyOrderId == o.id;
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
      std::string place = !o.deliveryZone.empty() ? o.deliveryZone : o.customerCommune;
      std::string line = place.empty() ? o.customerAddress : place + " · " + o.customerAddress;
      if (!line.empty()) c["deliveryLine"] = line;
    }
    if (o.fulfillmentBranch) c["branchLine"] = "Sucursal: " + o.fulfillmentBranch->name;
    else if (o.suggestedBranch) c["branchLine"] = "Sucursal: " + o.suggestedBranch->name + " · más cercana";
    Json items = Json::array();
    for (const auto& item : o.items) items.push_back(formatNumberEsCl(item.quantity) + "× " + item.productName);
    c["items"] = std::move(items);
    if (!o.notes.empty()) c["note"] = "Nota: " + o.notes;
    if (!state.stores.empty()) {
      Json choices = Json::array({Json{{"value", ""}, {"label", "Asignar sucursal…"}}});
      for (const auto& s : state.stores) choices.push_back({{"value", s.id}, {"label", orderStoreLabel(s)}});
      c["assign"] = {{"value", o.fulfillmentBranch ? o.fulfillmentBranch->id : std::string()}, {"choices", choices}};
    }
    if (auto step = offeredTransition(o)) {
      if (step->next == "fulfilled") {
        auto code = state.codes.find(o.id);
        c["fulfil"] = {{"hint", delivery ? "Al entregar: pide nombre y el código de 4 dígitos del cliente"
                                         : "Al retirar: pide nombre y el código de 4 dígitos del cliente"},
                       {"label", step->label},
                       {"code", code == state.codes.end() ? std::string() : code->second}};
      } else {
        c["step"] = {{"label", step->label}};
      }
    }
    if (auto store = takeAtStore(o, state.stores)) c["takeAt"] = {{"storeId", store->id}, {"label", "Tomar en " + store->name}};
    return c;
  }

  Json view() const {
    Json pickup = Json::array(), delivery = Json::array();
    for (const auto& o : state.orders) (o.isDelivery() ? delivery : pickup).push_back(card(o));
    return Json{
        {"loading", state.loading},
        {"error", state.error},
        {"notice", state.notice},
        {"showLoading", state.loading && state.orders.empty() && state.notice.empty()},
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
};

namespace {

using Weak = std::weak_ptr<OrdersPresenter::Shared>;

Task<void> load(Weak weak) {
  auto self = weak.lock();
  if (!self || self->destroyed) co_return;
  if (self->deps.isOnline && !self->deps.isOnline()) {
    self->state.error = kOfflineMessage;
    self->state.loading = false;
    self->publish();
    co_return;
  }
  auto list = self->deps.list;
  self.reset();  // the request must not keep a closed screen alive
  std::optional<OrdersAnswer> answer;
  std::string failure;
  try {
    auto request = list();
    answer = co_await std::move(request);
  } catch (const core::ApiError& e) {
    failure = e.what();
  } catch (const std::exception&) {
    failure = kLoadFailedMessage;
  }
  self = weak.lock();
  if (!self || self->destroyed) co_return;
  if (answer) {
    self->apply(std::move(*answer));
    self->state.error.clear();
  } else {
    self->state.error = failure.empty() ? kLoadFailedMessage : failure;
  }
  self->state.loading = false;
  self->publish();
}

Task<void> pollLoop(Weak weak) {
  for (;;) {
    auto self = weak.lock();
    if (!self || self->destroyed) co_return;
    self->poll.expires_after(kOrdersPollInterval);
    boost::system::error_code ec;
    auto wait = self->poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    self.reset();
    co_await std::move(wait);
    self = weak.lock();
    if (ec || !self || self->destroyed) co_return;
    // Loads may overlap; each one's answer replaces the lists when it arrives.
    asio::co_spawn(self->deps.executor, load(weak), asio::detached);
  }
}

Task<void> sendChange(Weak weak, std::string orderId, Json change) {
  auto self = weak.lock();
  if (!self || self->destroyed) co_return;
  self->state.busyOrderId = orderId;
  self->state.error.clear();
  self->publish();
  auto send = self->deps.change;
  self.reset();
  std::optional<std::string> failure;
  try {
    auto request = send(orderId, std::move(change));
    co_await std::move(request);
  } catch (const core::ApiError& e) {
    failure = e.what();
  } catch (const std::exception&) {
    failure = kChangeFailedMessage;
  }
  if (!failure) {
    auto reload = load(weak);
    co_await std::move(reload);
  }
  self = weak.lock();
  if (!self || self->destroyed) co_return;
  if (failure) self->state.error = failure->empty() ? kChangeFailedMessage : *failure;
  // A change started on another card since then keeps that card busy.
  if (self->state.busyOrderId == orderId) self->state.busyOrderId.reset();
  self->publish();
}

// The card's controls are disabled while its change runs; an intent for it then is dropped.
bool actionable(const OrdersPresenter::Shared& s, const std::string& orderId) {
  return s.find(orderId) && s.state.busyOrderId != orderId;
}

}  // namespace

OrdersPresenter::Deps OrdersPresenter::depsFrom(boost::asio::any_io_executor executor, bridge::Bridge& bridge,
                                                core::CoreServices& services) {
  return Deps{executor, bridge, [&services] { return services.isOnline(); },
              [&services] { return listOnlineOrders(services.api()); },
              [&services](std::string orderId, Json change) {
                return changeOnlineOrder(services.api(), std::move(orderId), std::move(change));
              }};
}

OrdersPresenter::OrdersPresenter(Deps deps) : shared_(std::make_shared<Shared>(std::move(deps))) {
  shared_->publish();
  asio::co_spawn(shared_->deps.executor, load(shared_), asio::detached);
  asio::co_spawn(shared_->deps.executor, pollLoop(shared_), asio::detached);
}

OrdersPresenter::~OrdersPresenter() {
  shared_->destroyed = true;
  shared_->poll.cancel();
}

Task<void> OrdersPresenter::refresh() { return load(shared_); }

std::string OrdersPresenter::setCode(const std::string& orderId, const std::string& typed) {
  auto& s = *shared_;
  if (!actionable(s, orderId)) {
    auto it = s.state.codes.find(orderId);
    return it == s.state.codes.end() ? std::string() : it->second;
  }
  std::string code = keepCodeDigits(typed);
  s.state.codes[orderId] = code;
  s.publish();
  return code;
}

Task<void> OrdersPresenter::advance(std::string orderId) {
  auto& s = *shared_;
  const OnlineOrder* order = actionable(s, orderId) ? s.find(orderId) : nullptr;
  auto step = order ? offeredTransition(*order) : std::nullopt;
  if (!step) return []() -> Task<void> { co_return; }();
  Json change{{"status", step->next}};
  if (step->next == "fulfilled") {
    auto it = s.state.codes.find(orderId);
    change["pickupCode"] = it == s.state.codes.end() ? std::string() : it->second;
  }
  return sendChange(shared_, std::move(orderId), std::move(change));
}

Task<void> OrdersPresenter::assignBranch(std::string orderId, std::string storeId) {
  auto& s = *shared_;
  if (!actionable(s, orderId) || s.state.stores.empty()) return []() -> Task<void> { co_return; }();
  Json change{{"fulfillmentBranchId", storeId.empty() ? Json() : Json(storeId)}};
  return sendChange(shared_, std::move(orderId), std::move(change));
}

Task<void> OrdersPresenter::takeAt(std::string orderId) {
  auto& s = *shared_;
  const OnlineOrder* order = actionable(s, orderId) ? s.find(orderId) : nullptr;
  auto store = order ? takeAtStore(*order, s.state.stores) : std::nullopt;
  if (!store) return []() -> Task<void> { co_return; }();
  Json change = takeAtChange(*order, store->id);
  return sendChange(shared_, std::move(orderId), std::move(change));
}

const OrdersState& OrdersPresenter::state() const { return shared_->state; }

Json OrdersPresenter::viewState() const { return shared_->view(); }

void OrdersPresenter::registerCommands(bridge::CommandTable& table, std::function<OrdersPresenter*()> current) {
  using bridge::ArgType;
  table.add("orders.refresh", {}, [current](const Json&) -> Task<Json> {
    if (auto* p = current()) {
      auto task = p->refresh();
      co_await std::move(task);
    }
    co_return Json();
  });
  table.add("orders.setCode", {{"orderId", ArgType::String}, {"code", ArgType::String}},
            [current](const Json& args) -> Task<Json> {
              auto* p = current();
              if (!p) co_return Json();
              co_return Json(p->setCode(args.at("orderId").get<std::string>(), args.at("code").get<std::string>()));
            });
  table.add("orders.advance", {{"orderId", ArgType::String}}, [current](const Json& args) -> Task<Json> {
    if (auto* p = current()) {
      auto task = p->advance(args.at("orderId").get<std::string>());
      co_await std::move(task);
    }
    co_return Json();
  });
  table.add("orders.assignBranch", {{"orderId", ArgType::String}, {"storeId", ArgType::StringOrNull}},
            [current](const Json& args) -> Task<Json> {
              if (auto* p = current()) {
                const Json& store = args.at("storeId");
                auto task = p->assignBranch(args.at("orderId").get<std::string>(),
                                            store.is_string() ? store.get<std::string>() : std::string());
                co_await std::move(task);
              }
              co_return Json();
            });
  table.add("orders.takeAt", {{"orderId", ArgType::String}}, [current](const Json& args) -> Task<Json> {
    if (auto* p = current()) {
      auto task = p->takeAt(args.at("orderId").get<std::string>());
      co_await std::move(task);
    }
    co_return Json();
  });
}

}  // namespace tallix::backoffice
