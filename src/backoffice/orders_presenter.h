#pragma once
// The online-orders screen ("Pedidos"), topic "orders". It loads the active
// orders when created and every 20000 ms for as long as it exists, shown or
// hidden; each answer replaces the lists when it arrives (the last one wins).
// Card actions send one change each and reload on success.
//
//   {"loading", "error", "notice", "showLoading",
//    "sections": [{"kind": "pickup"|"delivery", "title", "steps", "empty", "cards": [card...]}]}
//   card: {"id", "customerName", "phone", "phoneHref", "total", "kindTag", "kindTone",
//          "stateLabel", "deliveryLine"?, "branchLine"?, "items": [text], "note"?,
//          "assign": {"value", "choices": [{"value", "label"}]}?, "step": {"label"}?,
//          "fulfil": {"hint", "label", "code"}?, "takeAt": {"storeId", "label"}?, "busy"}
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backoffice/online_orders.h"
#include "bridge/presenter.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {
class ApiClient;
}

namespace tallix::backoffice {

inline constexpr auto kOrdersPollInterval = std::chrono::milliseconds(20000);

struct OrdersState {
  std::vector<OnlineOrder> orders;
  std::vector<OrderStore> stores;
  bool loading = true;
  std::string error;
  std::optional<std::string> busyOrderId;
  std::string notice;
  std::map<std::string, std::string> codes;  // by order id
};

class OrdersPresenter : public bridge::Presenter<OrdersState> {
 public:
  struct Deps {
    asio::any_io_executor executor;
    bridge::Bridge& bridge;
    std::function<bool()> isOnline;
    std::function<Task<OrdersAnswer>()> list;
    std::function<Task<void>(std::string orderId, Json change)> change;
  };
  // The server calls through the API client.
  static Deps depsFrom(asio::any_io_executor executor, bridge::Bridge& bridge, std::function<bool()> isOnline,
                       core::ApiClient& api);

  // Loads at once and starts the 20000 ms poll; both end with the screen.
  explicit OrdersPresenter(Deps deps);

  // "Actualizar": one load now.
  Task<void> refresh();
  // The card's code field; answers what it keeps.
  std::string setCode(const std::string& orderId, const std::string& typed);
  // The card's step button (with the code when the step is "fulfilled").
  Task<void> advance(std::string orderId);
  // "Asignar sucursal": a store id, or empty to remove the assignment.
  Task<void> assignBranch(std::string orderId, std::string storeId);
  // "Tomar en": the store the card offers.
  Task<void> takeAt(std::string orderId);

  Json view() const override;

  // "orders.refresh", "orders.setCode" {orderId, code}, "orders.advance" {orderId},
  // "orders.assignBranch" {orderId, storeId|null}, "orders.takeAt" {orderId}.
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> load();
  Task<void> sendChange(std::string orderId, Json change);
  void apply(OrdersAnswer answer);
  const OnlineOrder* find(const std::string& id) const;
  // The card's controls are disabled while its change runs; an intent for it then is dropped.
  bool actionable(const std::string& orderId) const;
  Json card(const OnlineOrder& o) const;

  Deps deps_;
};

}  // namespace tallix::backoffice
