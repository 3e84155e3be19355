// The online-orders screen on the virtual clock against the real devserver:
// every step of both kinds, the code checked by the server, "Tomar en", the
// in-development notice, offline and the 20000 ms poll that ends with the screen.
#include <gtest/gtest.h>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/online_orders_api.h"
#include "backoffice/orders_presenter.h"

namespace tallix::backoffice {
namespace {

// Drives the presenter through its public calls and compares three things: the view it gives, the
// changes it sent and the order as the server lists it. The fixture's `open` builds a presenter
// whose dependencies count list requests and record changes before passing them to the real API.
// Tests sign in first, then open the screen, act on it and run the loop until the work is done.
// Server settings and faults alter the answers between loads.
class OrdersScreen : public testing::BackofficeScreenTest {
 protected:
  std::unique_ptr<OrdersPresenter> open() {
    // Compared with the count afterwards, because `loading` alone could be false before the first
    // request has gone out.
    int before = lists;
    auto screen = std::make_unique<OrdersPresenter>(OrdersPresenter::Deps{
        loop.executor(), bridge, [this] { return online; },
        [this] {
          ++lists;
          return listOnlineOrders(api);
        },
        [this](std::string id, Json change) {
          // Recorded before it is sent, so a change the server refuses is in the list too. It is
          // copied here because the original is moved on the next line.
          changes.push_back(change);
          return changeOnlineOrder(api, std::move(id), std::move(change));
        }});
    EXPECT_TRUE(loop.runUntil([&] { return lists > before && !screen->state().loading; }));
    loop.settle();
    EXPECT_EQ(screen->state().error, "");
    return screen;
  }

  // The card as the view gets it; null when the order is not listed.
  Json card(const OrdersPresenter& screen, const std::string& id) {
    const Json view = screen.view();
    for (const auto& section : view["sections"])
      for (const auto& c : section["cards"])
        if (c["id"] == id) return c;
    return Json();
  }

  // The order as the server lists it for an admin; null when it left the active list.
  Json serverOrder(const std::string& id) {
    // The admin token is separate from the screen's own sign-in, so the check does not depend on
    // which stores that user has. It is fetched once per test.
    if (adminToken.empty()) adminToken = server.signIn("admin.centro");
    const Json listed = server.request("GET", "/api/online-store/orders?active=1", "", adminToken).json();
    for (const auto& o : listed["orders"])
      if (o["id"] == id) return o;
    return Json();
  }

  // Fields left out keep their earlier value: a later call that sends only a message leaves
  // `inDevelopment` on.
  void setOnlineStore(const Json& body) {
    ASSERT_EQ(server.request("POST", "/__dev/online-store", body.dump()).status, 200);
  }

  std::string adminToken;
  // Read through the lambda at each call, so a test can go offline while the screen is open.
  bool online = true;
  int lists = 0;
  // Callers look at `back()`, the latest change, so the vector must not be empty at that point.
  std::vector<Json> changes;  // the order changes sent
};

// One step of one order. `code` is null for a plain button; when set, the step needs the
// customer's code and the card shows the code field instead.
struct StepRow {
  const char* orderId;
  const char* kindTag;
  const char* stateLabel;
  const char* button;
  const char* code;  // set when the step is to "fulfilled"
  const char* nextStatus;
};

TEST_F(OrdersScreen, EveryStepOfPickUpAndDeliveryGoesToTheServer) {
  // Each row uses a different order, so no step depends on the one before it.
  const StepRow rows[] = {
      {"ord-1001", "Retiro", "Pagado", "Marcar: Preparando", nullptr, "preparing"},
      {"ord-1003", "Retiro", "Preparando", "Marcar: Listo para retiro", nullptr, "ready"},
      {"ord-1007", "Retiro", "Listo para retiro", "Marcar: Completado (retirado)", "5072", "fulfilled"},
      {"ord-1002", "Delivery", "Pagado", "Marcar: Preparando", nullptr, "preparing"},
      {"ord-1008", "Delivery", "Preparando", "Marcar: Listo para envío", nullptr, "ready"},
      {"ord-1004", "Delivery", "Listo para envío", "Marcar: En camino", nullptr, "out_for_delivery"},
      {"ord-1009", "Delivery", "En camino", "Marcar: Completado (entregado)", "2468", "fulfilled"},
  };
  signIn("admin.centro");
  auto screen = open();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.orderId);
    // A copy taken before the step, so later reloads do not alter what is checked here.
    Json c = card(*screen, row.orderId);
    ASSERT_FALSE(c.is_null());
    EXPECT_EQ(c["kindTag"], row.kindTag);
    EXPECT_EQ(c["stateLabel"], row.stateLabel);
    if (row.code) {
      EXPECT_FALSE(c.contains("step")) << "a step to fulfilled has no plain button";
      EXPECT_EQ(c["fulfil"]["label"], row.button);
      EXPECT_EQ(c["fulfil"]["hint"], std::string(row.kindTag) == "Retiro"
                                         ? "Al retirar: pide nombre y el código de 4 dígitos del cliente"
                                         : "Al entregar: pide nombre y el código de 4 dígitos del cliente");
      // setCode answers with the digits it kept, and four clean digits come back as typed.
      EXPECT_EQ(screen->setCode(row.orderId, row.code), row.code);
    } else {
      EXPECT_FALSE(c.contains("fulfil"));
      EXPECT_EQ(c["step"]["label"], row.button);
    }
    // Covers the change and the reload after it, so the checks below already see the new list.
    loop.run(screen->advance(row.orderId));
    // Guards `back()` on the next line, which is undefined on an empty vector.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back()["status"], row.nextStatus);
    EXPECT_EQ(screen->state().error, "");
    Json after = serverOrder(row.orderId);
    if (row.code) {
      EXPECT_EQ(changes.back()["pickupCode"], row.code);
      EXPECT_TRUE(after.is_null()) << "a completed order leaves the active list";
      EXPECT_TRUE(card(*screen, row.orderId).is_null()) << "and its card goes with it";
    } else {
      EXPECT_EQ(after["status"], row.nextStatus);
      // The expected label comes from orderStateLabel with the new status, since "ready" reads
      // differently for a delivery.
      EXPECT_EQ(card(*screen, row.orderId)["stateLabel"].get<std::string>(),
                orderStateLabel(row.nextStatus, std::string(row.kindTag) == "Delivery"))
          << "reloaded after the change";
    }
  }
  // Awaiting payment: listed, no action of any kind.
  Json pending = card(*screen, "ord-1005");
  EXPECT_EQ(pending["stateLabel"], "Pendiente de pago");
  EXPECT_FALSE(pending.contains("step") || pending.contains("fulfil") || pending.contains("takeAt"));
}

TEST_F(OrdersScreen, AWrongCodeIsRefusedByTheServerAndTheCardStays) {
  signIn("admin.centro");
  auto screen = open();
  ASSERT_EQ(card(*screen, "ord-1007")["stateLabel"], "Listo para retiro");

  // The field keeps 1234, which is four digits long but not this order's code, so the server is
  // the one to refuse it.
  EXPECT_EQ(screen->setCode("ord-1007", "12a34b5"), "1234");
  int listsBefore = lists;
  loop.run(screen->advance("ord-1007"));
  EXPECT_EQ(changes.back(), (Json{{"status", "fulfilled"}, {"pickupCode", "1234"}}));
  EXPECT_EQ(screen->state().error, "Código de retiro incorrecto. Pide al cliente su código de 4 dígitos.");
  EXPECT_EQ(screen->view()["error"], screen->state().error);
  EXPECT_EQ(lists, listsBefore) << "a refused change does not reload";
  // Looked up again, since the earlier copy would not show the code or the busy flag after the
  // refusal.
  Json c = card(*screen, "ord-1007");
  EXPECT_EQ(c["fulfil"]["code"], "1234") << "the typed code stays on the card";
  EXPECT_FALSE(c["busy"].get<bool>());
  EXPECT_EQ(serverOrder("ord-1007")["status"], "ready");

  // A poll keeps the card and its code; the right code completes the order and clears the banner.
  loop.advance(kOrdersPollInterval);
  // Lets the answer to the poll arrive before the card is read.
  loop.settle();
  EXPECT_EQ(card(*screen, "ord-1007")["fulfil"]["code"], "1234");
  EXPECT_EQ(screen->setCode("ord-1007", "5072"), "5072");
  loop.run(screen->advance("ord-1007"));
  EXPECT_EQ(screen->state().error, "");
  EXPECT_TRUE(serverOrder("ord-1007").is_null());
  EXPECT_FALSE(screen->state().codes.count("ord-1007")) << "the card and its code are gone";
}

TEST_F(OrdersScreen, TakeAtTheSuggestedStore) {
  // cajera works at Centro and Ñuñoa; ord-1002 (paid) is suggested at Ñuñoa.
  signIn("cajera");
  auto screen = open();
  Json c = card(*screen, "ord-1002");
  // The "más cercana" ending marks a suggestion; it is gone below once the store is assigned.
  EXPECT_EQ(c["branchLine"], "Sucursal: Sucursal Ñuñoa · más cercana");
  EXPECT_EQ(c["takeAt"], (Json{{"storeId", "br-nunoa"}, {"label", "Tomar en Sucursal Ñuñoa"}}));
  loop.run(screen->takeAt("ord-1002"));
  // One change carries both the store and the new state, so the order is never assigned but still
  // only paid.
  EXPECT_EQ(changes.back(), (Json{{"fulfillmentBranchId", "br-nunoa"}, {"status", "preparing"}}));
  EXPECT_EQ(serverOrder("ord-1002")["fulfillmentBranch"]["id"], "br-nunoa");
  EXPECT_EQ(serverOrder("ord-1002")["status"], "preparing");
  c = card(*screen, "ord-1002");
  EXPECT_EQ(c["branchLine"], "Sucursal: Sucursal Ñuñoa");
  EXPECT_FALSE(c.contains("takeAt")) << "an assigned order offers no Tomar en";
  EXPECT_EQ(c["assign"]["value"], "br-nunoa");
}

TEST_F(OrdersScreen, TakeAtTheOnlyStoreKeepsAReadyOrderReady) {
  // cajero works at Centro only; ord-1007 (ready) is suggested at Ñuñoa, which cajero does not have.
  signIn("cajero");
  auto screen = open();
  Json c = card(*screen, "ord-1007");
  ASSERT_FALSE(c.is_null());
  // The suggested store is not among this user's, so the button falls back to the only one there
  // is.
  EXPECT_EQ(c["takeAt"], (Json{{"storeId", "br-centro"}, {"label", "Tomar en Sucursal Centro"}}));
  loop.run(screen->takeAt("ord-1007"));
  // Only a paid order moves to "preparing" when taken; this one sends its own state back.
  EXPECT_EQ(changes.back(), (Json{{"fulfillmentBranchId", "br-centro"}, {"status", "ready"}}));
  EXPECT_EQ(serverOrder("ord-1007")["fulfillmentBranch"]["id"], "br-centro");
  EXPECT_EQ(serverOrder("ord-1007")["status"], "ready");
}

TEST_F(OrdersScreen, SeveralStoresAndNoListedSuggestionOfferOnlyTheChoiceList) {
  signIn("cajera");
  auto screen = open();
  Json c = card(*screen, "ord-1008");  // preparing, no suggestion
  // With two stores and nothing suggested there is no single store to offer, so the choice is left
  // to the list.
  EXPECT_FALSE(c.contains("takeAt"));
  EXPECT_FALSE(c.contains("branchLine"));
  ASSERT_TRUE(c.contains("assign"));
  EXPECT_EQ(c["assign"]["value"], "");
  // The first entry has an empty value and serves both as the unassigned state and as the way back
  // to it.
  EXPECT_EQ(c["assign"]["choices"],
            (Json::array({Json{{"value", ""}, {"label", "Asignar sucursal…"}},
                          Json{{"value", "br-centro"}, {"label", "Sucursal Centro (Santiago)"}},
                          Json{{"value", "br-nunoa"}, {"label", "Sucursal Ñuñoa (Ñuñoa)"}}})));
  EXPECT_EQ(c["deliveryLine"], "Santiago centro · Huérfanos 1160, of. 402");
  EXPECT_EQ(c["note"], "Nota: Tocar el timbre dos veces");

  // Assign through the list, then "Asignar sucursal…" removes the assignment again.
  loop.run(screen->assignBranch("ord-1008", "br-centro"));
  // Assigning from the list sends the store alone, without a status, unlike "Tomar en".
  EXPECT_EQ(changes.back(), (Json{{"fulfillmentBranchId", "br-centro"}}));
  EXPECT_EQ(card(*screen, "ord-1008")["assign"]["value"], "br-centro");
  loop.run(screen->assignBranch("ord-1008", ""));
  // The empty choice is sent as an explicit null, which the server takes as removing the store.
  EXPECT_EQ(changes.back(), (Json{{"fulfillmentBranchId", nullptr}}));
  EXPECT_TRUE(serverOrder("ord-1008")["fulfillmentBranch"].is_null());

  // Stores without a commune show the name alone.
  setOnlineStore({{"storeCommunes", false}});
  // The setting changes only what the server answers, so the screen needs a new load to show it.
  loop.run(screen->refresh());
  EXPECT_EQ(card(*screen, "ord-1008")["assign"]["choices"][1]["label"], "Sucursal Centro");
}

TEST_F(OrdersScreen, InDevelopmentShowsTheNoticeAndEmptySections) {
  signIn("admin.centro");
  auto screen = open();
  ASSERT_FALSE(screen->state().orders.empty());

  // An empty message makes the screen fall back to its own notice text.
  setOnlineStore({{"inDevelopment", true}, {"message", ""}});
  loop.run(screen->refresh());
  Json v = screen->view();
  EXPECT_EQ(v["notice"], "La tienda online está en desarrollo.");
  EXPECT_FALSE(v["showLoading"].get<bool>());
  for (const auto& section : v["sections"]) EXPECT_TRUE(section["cards"].empty());
  EXPECT_EQ(v["sections"][0]["empty"], "No hay retiros activos");
  EXPECT_EQ(v["sections"][1]["empty"], "No hay envíos activos");

  setOnlineStore({{"message", "Muy pronto: pedidos por internet."}});
  // This load shows the server's own message in place of the fallback.
  loop.run(screen->refresh());
  EXPECT_EQ(screen->state().notice, "Muy pronto: pedidos por internet.");

  setOnlineStore({{"inDevelopment", false}});
  loop.run(screen->refresh());
  EXPECT_EQ(screen->state().notice, "");
  EXPECT_FALSE(screen->state().orders.empty());
}

TEST_F(OrdersScreen, OfflineAndFailedLoadsKeepTheCardsUntilALoadSucceeds) {
  signIn("admin.centro");
  auto screen = open();
  // Compared after each failed load: a failure sets the banner but leaves the orders alone.
  const auto shown = screen->state().orders.size();
  ASSERT_GT(shown, 0u);

  online = false;
  loop.advance(kOrdersPollInterval);
  loop.settle();
  EXPECT_EQ(screen->state().error, "Pedidos online requieren internet.");
  EXPECT_EQ(screen->state().orders.size(), shown);

  online = true;
  // The count of 1 uses the fault up on the refresh below, so the next poll succeeds and clears
  // the error.
  server.addFault({{"method", "GET"}, {"path", "/api/online-store/orders"}, {"status", 503}, {"count", 1}});
  loop.run(screen->refresh());
  EXPECT_EQ(screen->state().error, "Falla simulada por el servidor de desarrollo.");
  EXPECT_EQ(screen->state().orders.size(), shown);

  loop.advance(kOrdersPollInterval);
  loop.settle();
  EXPECT_EQ(screen->state().error, "");
}

TEST_F(OrdersScreen, PollsEvery20000MsWhileItExistsAndStopsWithIt) {
  signIn("admin.centro");
  auto screen = open();
  // Opening the screen makes the first request; the others come from the timer.
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(screen->view()["showLoading"], false);
  // One millisecond short of the interval nothing is sent, and the next one brings the second
  // request.
  loop.advance(std::chrono::milliseconds(19999));
  EXPECT_EQ(lists, 1);
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(lists, 2);
  // Two more intervals, at 40000 and 60000 ms, bring the count from 2 to 4.
  loop.advance(std::chrono::milliseconds(40000));
  EXPECT_EQ(lists, 4);
  loop.settle();

  screen.reset();
  // Five intervals long, so a timer that outlived the screen would bring the count to 9.
  loop.advance(std::chrono::milliseconds(100000));
  loop.settle();
  EXPECT_EQ(lists, 4) << "no poll after the screen is gone";
}

TEST_F(OrdersScreen, ALoadStillRunningWhenTheScreenGoesTouchesNothing) {
  signIn("admin.centro");
  // The 300 ms delay keeps the first answer pending long enough to destroy the screen while it is
  // on its way.
  server.addFault({{"method", "GET"}, {"path", "/api/online-store/orders"}, {"latencyMs", 300}, {"count", 1}});
  // Built by hand because `open` waits for the first load to finish, which is what must not happen
  // here.
  auto screen = std::make_unique<OrdersPresenter>(OrdersPresenter::Deps{
      loop.executor(), bridge, [] { return true; }, [this] { ++lists; return listOnlineOrders(api); },
      [](std::string, Json) -> Task<void> { co_return; }});
  // Already true before the loop has run, so the view never shows empty sections as if they were
  // loaded.
  EXPECT_EQ(screen->view()["showLoading"], true);
  EXPECT_EQ(screen->view()["sections"][0]["title"], "Retiro en local");
  // Starts the load without waiting for its answer; the count of 1 confirms that the request went
  // out.
  loop.poll();
  ASSERT_EQ(lists, 1);
  screen.reset();
  loop.settle();  // the late answer lands on a screen that is gone
  EXPECT_EQ(lists, 1);
}

}  // namespace
}  // namespace tallix::backoffice
