// The rules of an order card that the devserver's seed cannot reach: states it
// never sends, malformed answers, and the choice of the "Tomar en" store.
#include <gtest/gtest.h>

#include "backoffice/online_orders.h"
#include "backoffice/returns.h"
#include "support/number_shapes.h"

namespace tallix::backoffice {
namespace {

// Checks the functions behind an order card directly, on records built by hand, with no server or
// event loop. Tables of rows cover labels, offered steps and the choice of store, and the last
// tests feed odd JSON to the `fromJson` readers that supply those records.
TEST(OrderCard, StateLabelsByKind) {
  // Only "ready" and "fulfilled" read differently for pickup and delivery. An unknown state such
  // as "on_hold" is shown as it came.
  struct Row {
    const char* status;
    const char* pickup;
    const char* delivery;
  } rows[] = {
      {"pending", "Pendiente de pago", "Pendiente de pago"},
      {"ready", "Listo para retiro", "Listo para envío"},
      {"fulfilled", "Retirado", "Entregado"},
      {"failed", "Fallido", "Fallido"},
      {"cancelled", "Cancelado", "Cancelado"},
      {"on_hold", "on_hold", "on_hold"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(orderStateLabel(r.status, false), r.pickup) << r.status;
    EXPECT_EQ(orderStateLabel(r.status, true), r.delivery) << r.status;
  }
}

TEST(OrderCard, NoStepFromAStateWithoutOne) {
  // An unknown state offers nothing, just like the final ones, so no button can appear for it.
  for (const char* status : {"pending", "fulfilled", "failed", "cancelled", "on_hold"})
    for (const char* kind : {"pickup", "delivery"}) {
      OnlineOrder o;
      o.status = status;
      o.fulfillmentType = kind;
      EXPECT_FALSE(offeredTransition(o)) << status << " " << kind;
    }
}

TEST(OrderCard, CodeFieldKeepsAtMostFourDigits) {
  // Letters are dropped first and the length cut after: the digits are 1, 2, 3, 4, 5, and the
  // fifth goes.
  EXPECT_EQ(keepCodeDigits("12a34b5"), "1234");
  EXPECT_EQ(keepCodeDigits("x7"), "7");
  EXPECT_EQ(keepCodeDigits("١٢"), "") << "only ASCII digits";
  EXPECT_EQ(keepCodeDigits(""), "");
}

TEST(OrderCard, TakeAtStoreChoice) {
  const std::vector<OrderStore> two{{"br-a", "A", "Santiago"}, {"br-b", "B", ""}};
  const std::vector<OrderStore> one{{"br-a", "A", ""}};
  auto order = [](const char* status, std::optional<OrderBranch> suggested, std::optional<OrderBranch> assigned) {
    OnlineOrder o;
    o.status = status;
    o.suggestedBranch = std::move(suggested);
    o.fulfillmentBranch = std::move(assigned);
    return o;
  };
  // `distant` is in neither store list, so it stands for a suggestion the user cannot take.
  const OrderBranch b{"br-b", "B"}, distant{"br-z", "Z"};
  struct Row {
    OnlineOrder o;
    const std::vector<OrderStore>* stores;
    // A listed suggestion wins; otherwise a lone store is offered, and with two there is no
    // button. An order already assigned or still pending gets none either.
    const char* expected;  // store id, or nullptr for no button
  } rows[] = {
      {order("paid", b, std::nullopt), &two, "br-b"},
      {order("paid", distant, std::nullopt), &two, nullptr},
      {order("ready", distant, std::nullopt), &one, "br-a"},
      {order("paid", b, b), &two, nullptr},
      {order("pending", b, std::nullopt), &two, nullptr},
      {order("out_for_delivery", std::nullopt, std::nullopt), &one, "br-a"},
  };
  for (const auto& r : rows) {
    auto store = takeAtStore(r.o, *r.stores);
    if (r.expected) {
      ASSERT_TRUE(store) << r.o.status;
      EXPECT_EQ(store->id, r.expected);
    } else {
      EXPECT_FALSE(store) << r.o.status;
    }
  }
  // With no stores at all, even a valid suggestion gives nothing.
  EXPECT_FALSE(takeAtStore(order("paid", b, std::nullopt), {}));
  // Taking a paid order also moves it to "preparing"; a later state is sent back unchanged, so the
  // order never steps backwards.
  EXPECT_EQ(takeAtChange(order("paid", b, std::nullopt), "br-b"),
            (Json{{"fulfillmentBranchId", "br-b"}, {"status", "preparing"}}));
  EXPECT_EQ(takeAtChange(order("out_for_delivery", b, std::nullopt), "br-b"),
            (Json{{"fulfillmentBranchId", "br-b"}, {"status", "out_for_delivery"}}));
  EXPECT_EQ(orderStoreLabel(two[0]), "A (Santiago)");
  EXPECT_EQ(orderStoreLabel(two[1]), "B");
}

TEST(OrderCard, ANumberFieldReadsAsEveryRecordReadsIt) {
  // Each shape carries the value it should read as, and both record types must agree on it.
  for (const auto& s : testing::numberShapes()) {
    auto o = OnlineOrder::fromJson(testing::withField(Json{{"id", "x"}}, "total", s));
    EXPECT_EQ(o.total, s.reads) << s.name;
    auto sale = ListedSale::fromJson(testing::withField(Json{{"id", "v"}}, "total", s));
    EXPECT_EQ(sale.total, s.reads) << s.name;
  }
}

TEST(OrderCard, FieldsThatAreNotListsCountAsEmpty) {
  auto a = OrdersAnswer::fromJson(Json{{"orders", "none"}, {"stores", Json::object()}, {"inDevelopment", true}});
  EXPECT_TRUE(a.orders.empty());
  EXPECT_TRUE(a.stores.empty());
  EXPECT_TRUE(a.inDevelopment);
  EXPECT_EQ(a.message, "");
  // The bare 7 is dropped from the items while the fractional quantity survives. A branch without
  // an id counts as no branch, and a missing kind is not delivery.
  auto o = OnlineOrder::fromJson(Json{{"id", "x"}, {"items", Json::array({Json{{"quantity", 1.5}}, 7})},
                                      {"fulfillmentBranch", nullptr}, {"suggestedBranch", Json{{"name", "sin id"}}}});
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].quantity, 1.5);
  EXPECT_FALSE(o.fulfillmentBranch);
  EXPECT_FALSE(o.suggestedBranch);
  EXPECT_FALSE(o.isDelivery());
}

}  // namespace
}  // namespace tallix::backoffice
