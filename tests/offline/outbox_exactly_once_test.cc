// Exactly once, checked from the server's own records: queued and replayed
// sales under every fault the devserver can inject.
#include "sync_devserver.h"

namespace tallix::offline::testing {
namespace {

using Json = tallix::Json;

class ExactlyOnce : public DevServerSync {};

// Eight sales meet seven one-shot faults in queue order, so sale n gets fault n and sale 8 goes
// through untouched. The second pass then runs without faults and has to settle whatever the first
// left behind.
TEST_F(ExactlyOnce, EveryFaultDuringReplayEndsWithOneSaleOrOneFailedEntry) {
  online = false;
  for (int n = 1; n <= 8; ++n) {
    auto r = loop.run(sales->submitSale(sale(saleId(n))));
    EXPECT_TRUE(r.provisional);
    // Provisional numbers count up from 9000001, so the eighth queued sale gets 9000008.
    EXPECT_EQ(r.ticketNumber, 9000000 + n);
  }
  EXPECT_TRUE(exchanges.empty()) << "queued without any request";
  online = true;

  const Json faults[] = {
      {{"method", "POST"}, {"path", "/api/sales"}, {"status", 503}, {"count", 1}},
      {{"method", "POST"}, {"path", "/api/sales"}, {"status", 429}, {"count", 1}},
      {{"method", "POST"}, {"path", "/api/sales"}, {"noAnswer", true}, {"count", 1}},
      {{"method", "POST"}, {"path", "/api/sales"}, {"dropAfterCommit", true}, {"count", 1}},
      {{"method", "POST"}, {"path", "/api/sales"}, {"status", 422}, {"body", R"({"error":"Producto inactivo"})"}, {"count", 1}},
      // A redirect must not turn the sale into a GET whose 200 looks like delivery.
      {{"method", "POST"}, {"path", "/api/sales"}, {"status", 302}, {"location", "/api/sales?branchId=br-centro"}, {"count", 1}},
      // A captive portal's page is no registration either.
      {{"method", "POST"}, {"path", "/api/sales"}, {"status", 200}, {"contentType", "text/html"},
       {"body", "<html><body>Acepta los términos del Wi-Fi</body></html>"}, {"count", 1}},
  };
  for (const auto& f : faults) server.addFault(f);

  auto first = drive(sales->syncPendingSales());
  // Sale 8 is synced, sale 5 is refused with the 422, and the other six stay queued. The 429 is
  // among those six: during a pass it delays a sale instead of rejecting it.
  EXPECT_EQ(first, (SyncPassResult{1, 1, 6, true}));
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{saleId(1), saleId(2), saleId(3), saleId(4), saleId(6), saleId(7)}));
  // Sale 4 is still pending here although the server already holds it. The client cannot tell a
  // lost answer from a lost request, so it must keep the entry and send it again under the same
  // id.
  EXPECT_EQ(registeredTimes(saleId(4)), 1) << "the server committed before dropping the connection";
  EXPECT_TRUE(log.has("sync", "Reintento pendiente " + saleId(6) +
                                  ": El servidor respondió con una redirección (302) y no registró la solicitud."));
  EXPECT_TRUE(log.has("sync", "Reintento pendiente " + saleId(7) + ": Respuesta no válida del servidor (200, text/html)."));

  server.clearFaults();
  auto second = drive(sales->syncPendingSales());
  // Sale 4 counts among the six synced: the server recognises its id and answers as a replay,
  // which is as good as a delivery. It is logged separately but not registered a second time.
  EXPECT_EQ(second, (SyncPassResult{6, 0, 0, true}));
  EXPECT_TRUE(pendingIds().empty());
  EXPECT_TRUE(log.has("sync", "Reintento pendiente " + saleId(4) + ": Venta ya registrada (reintento idempotente)"));
  EXPECT_TRUE(log.has("sync", "Sincronizadas 6 ventas"));

  for (int n : {1, 2, 3, 4, 6, 7, 8}) EXPECT_EQ(registeredTimes(saleId(n)), 1) << saleId(n);
  EXPECT_EQ(registeredTimes(saleId(5)), 0);
  auto failed = loop.run(store->listFailedSales());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["clientSaleId"], saleId(5));
  EXPECT_EQ(failed[0]["lastError"], "Producto inactivo");
  // The failed entry keeps the sale's items unchanged beside the server's message, so what was
  // refused can still be read from it.
  EXPECT_EQ(failed[0]["items"], sale(saleId(5)).toJson()["items"]);
}

// The same kinds of fault, met at confirmation instead of during a pass. A refused sale must leave
// no trace: not on the server, not pending and not in the failed list. A 429 is a refusal here,
// while a sale already queued survives one.
TEST_F(ExactlyOnce, ConfirmationFaultsQueueOrRefuse) {
  // A dropped connection may be resent at once by the HTTP layer on a fresh
  // connection; the server then answers it as a replay, so either outcome is
  // sound as long as the server holds the sale once.
  enum Expect { Queued, QueuedOrDelivered, Refused };
  struct Case {
    Json fault;
    Expect expect;
    const char* message;
  };
  const Case cases[] = {
      {{{"status", 503}}, Queued, ""},
      {{{"dropAfterCommit", true}}, QueuedOrDelivered, ""},
      {{{"dropBeforeCommit", true}}, QueuedOrDelivered, ""},
      {{{"noAnswer", true}}, Queued, ""},
      {{{"status", 302}, {"location", "/api/sales?branchId=br-centro"}}, Queued, ""},
      {{{"status", 200}, {"contentType", "text/html"}, {"body", "<html>Portal cautivo</html>"}}, Queued, ""},
      {{{"status", 429}, {"body", R"({"error":"Demasiadas solicitudes"})"}}, Refused, "Demasiadas solicitudes"},
      {{{"status", 422}, {"body", R"({"error":"Stock insuficiente"})"}}, Refused, "Stock insuficiente"},
  };
  int n = 0;
  int queued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    auto fault = c.fault;
    fault["method"] = "POST";
    fault["path"] = "/api/sales";
    fault["count"] = 1;
    server.addFault(fault);
    auto id = saleId(++n);
    if (c.expect != Refused) {
      bool provisional = drive(sales->submitSale(sale(id))).provisional;
      if (c.expect == Queued) {
        EXPECT_TRUE(provisional);
      }
      // Counts what was really queued, because the two dropped-connection cases may go either way:
      // the total lies between 4 and 6, and the later pass must sync exactly that many.
      queued += provisional ? 1 : 0;
    } else {
      try {
        drive(sales->submitSale(sale(id)));
        ADD_FAILURE() << "refusal reported as success";
      } catch (const core::ApiError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
        // The server's own status and message must reach the caller, not a generic failure.
        EXPECT_EQ(e.status, c.fault["status"].get<int>());
      }
    }
  }
  server.clearFaults();
  auto r = drive(sales->syncPendingSales());
  EXPECT_EQ(r.synced, queued);
  // Restarting the counter rebuilds the ids in table order, so each case is matched with the sale
  // it submitted.
  n = 0;
  for (const auto& c : cases) {
    auto id = saleId(++n);
    EXPECT_EQ(registeredTimes(id), c.expect == Refused ? 0 : 1) << id;
  }
  EXPECT_TRUE(pendingIds().empty());
  EXPECT_TRUE(loop.run(store->listFailedSales()).empty());
}

TEST_F(ExactlyOnce, ReplaySpacingAgainstTheServer) {
  struct Case {
    const char* name;
    std::vector<Json> faults;
    // Measured from answer to request, so the time the server takes to respond does not blur the
    // wait chosen by the pass.
    std::vector<long> gaps;  // from one answer to the next request
    SyncPassResult result;
  };
  // Three sales leave two gaps. After successive 503s the wait doubles, 1000 then 2000 ms; a 422
  // settles its sale for good, so the third request follows it with a gap of 0.
  const Case cases[] = {
      {"three 503s", {{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}, {1000, 2000}, {0, 0, 3, true}},
      {"a 422 in the middle resets the delay",
       {{{"status", 503}}, {{"status", 422}}, {{"status", 503}}},
       {1000, 0},
       {0, 1, 2, true}},
  };
  int base = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    // Empties the local queue alone; the server keeps its records between cases. Ids therefore
    // move on with base, 110 to 112 for the first case and 120 to 122 for the second.
    loop.run(services->offlineDb().clearLocalDatabase());
    exchanges.clear();
    base += 10;
    for (int i = 0; i < 3; ++i) loop.run(store->enqueueOfflineSale(sale(saleId(base + i)).toJson(), Json::array()));
    for (auto f : c.faults) {
      f["method"] = "POST";
      f["path"] = "/api/sales";
      f["count"] = 1;
      server.addFault(f);
    }
    auto first = loop.start(sales->syncPendingSales());
    auto second = loop.start(sales->syncPendingSales());  // shares the running pass
    // A third caller joins the same pass. Were each to run its own, there would be more than three
    // exchanges and the one-shot faults would be spread differently.
    auto r = drive(sales->syncPendingSales());
    loop.runUntil([&] { return first->done && second->done; });
    EXPECT_EQ(r, c.result);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(*first->value, r);
    EXPECT_EQ(*second->value, r);
    ASSERT_EQ(exchanges.size(), 3u) << "one pass, each sale tried once";
    std::vector<long> gaps;
    for (size_t i = 1; i < exchanges.size(); ++i) gaps.push_back(static_cast<long>((exchanges[i].sent - exchanges[i - 1].answered).count()));
    EXPECT_EQ(gaps, c.gaps);
  }
}

TEST_F(ExactlyOnce, StockActionsReplayUnderTheirOwnIdAndTime) {
  online = false;
  auto action = makeConsumptionAction("br-centro", {{"prod-002", 1}}, "  vencido ");
  EXPECT_TRUE(loop.run(actions->submitStockAction(action)).queued);
  // Ten virtual minutes pass before delivery, so a createdAt stamped at sending time would differ
  // from the action's own and fail the comparison below.
  loop.advance(600000ms, 60000ms);
  online = true;
  server.addFault({{"method", "POST"}, {"path", "/api/stock/consumption"}, {"dropAfterCommit", true}, {"count", 1}});
  // The server commits the action but its answer is lost, so the pass counts a retryable error.
  // The next pass repeats the request under the same id, and the server still lists one
  // consumption.
  EXPECT_EQ(drive(actions->syncPendingActions()), (SyncPassResult{0, 0, 1, true}));
  EXPECT_EQ(drive(actions->syncPendingActions()), (SyncPassResult{1, 0, 0, true}));
  auto view = server.devView("consumptions?clientActionId=" + action["id"].get<std::string>());
  ASSERT_EQ(view["consumptions"].size(), 1u);
  EXPECT_EQ(view["consumptions"][0]["createdAt"], action["createdAt"]);
  // The note was given as "  vencido " and is stored without the surrounding spaces.
  EXPECT_EQ(view["consumptions"][0]["note"], "vencido");

  // Online, but a proxy answers a page of its own: queued, not delivered.
  auto proxied = makeConsumptionAction("br-centro", {{"prod-002", 1}}, "");
  server.addFault({{"method", "POST"}, {"path", "/api/stock/consumption"}, {"status", 200}, {"contentType", "text/html"},
                   {"body", "<html>Proxy</html>"}, {"count", 1}});
  EXPECT_TRUE(drive(actions->submitStockAction(proxied)).queued);
  EXPECT_EQ(drive(actions->syncPendingActions()), (SyncPassResult{1, 0, 0, true}));
  EXPECT_EQ(server.devView("consumptions?clientActionId=" + proxied["id"].get<std::string>())["consumptions"].size(), 1u);
}

}  // namespace
}  // namespace tallix::offline::testing
