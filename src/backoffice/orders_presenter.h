#pragma once
// The online-orders screen, published under topic "orders". It loads the
// active orders when created and every 20000 ms for as long as it exists,
// shown or hidden; each answer replaces the lists when it arrives (the last
// one wins). Card actions send one change each and reload on success.
//
//   {"loading", "error", "notice", "showLoading",
//    "sections": [{"kind": "pickup"|"delivery", "title", "steps", "empty", "cards": [card...]}]}
//   card: {"id", "customerName", "phone", "phoneHref", "total", "kindTag", "kindTone",
//          "stateLabel", "deliveryLine"?, "branchLine"?, "items": [text], "note"?,
//          "assign": {"value", "choices": [{"value", "label"}]}?, "step": {"label"}?,
//          "fulfil": {"hint", "label", "code"}?, "takeAt": {"storeId", "label"}?, "busy"}
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "backoffice/online_orders.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::bridge {
class Bridge;
class CommandTable;
}  // namespace tallix::bridge
namespace tallix::core {
class CoreServices;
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

class OrdersPresenter {
 public:
  struct Deps {
    boost::asio::any_io_executor executor;
    bridge::Bridge& bridge;
    std::function<bool()> isOnline;
    std::function<Task<OrdersAnswer>()> list;
    std::function<Task<void>(std::string orderId, Json change)> change;
  };
  static Deps depsFrom(boost::asio::any_io_executor executor, bridge::Bridge& bridge, core::CoreServices& services);

  // Loads at once and starts the 20000 ms poll.
  explicit OrdersPresenter(Deps deps);
  // Stops the poll; requests still running no longer touch the screen.
  ~OrdersPresenter();
  OrdersPresenter(const OrdersPresenter&) = delete;
  OrdersPresenter& operator=(const OrdersPresenter&) = delete;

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

  const OrdersState& state() const;
  Json viewState() const;

  // "orders.refresh", "orders.setCode" {orderId, code}, "orders.advance" {orderId},
  // "orders.assignBranch" {orderId, storeId|null}, "orders.takeAt" {orderId}:
  // routed to the screen of the current frame (none: the command answers null).
  static void registerCommands(bridge::CommandTable& table, std::function<OrdersPresenter*()> current);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tallix::backoffice
