// Both outboxes against a scripted server and the real (in-memory) database.
#include <gtest/gtest.h>

#include <regex>

#include "outbox_fixture.h"

namespace tallix::offline {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::FaultyStore;
using testing::LogRecorder;
using testing::Outcome;

// Adds to the shared fixture the queue readers and a clock-driven runner, so that tests can
// compare exact request times and what is left in each list.
class OutboxTest : public testing::OutboxFixture {
 protected:
  std::vector<std::string> ids(std::vector<Json> records, const char* key = "clientSaleId") {
    std::vector<std::string> out;
    for (auto& r : records) out.push_back(r.value(key, ""));
    return out;
  }
  std::vector<std::string> pendingSales() { return ids(loop.run(store.listPendingSales())); }
  std::vector<Json> failedSales() { return loop.run(store.listFailedSales()); }
  // Runs a pass on virtual time, a millisecond at a time, until it answers.
  SyncPassResult runPass(Task<SyncPassResult> pass) {
    // The pass is started once and then driven by the clock. Moving 1 ms per step makes request
    // times exact to the millisecond, and the 600000 steps allow ten virtual minutes, well above
    // the 183 seconds of the longest back-off tested here.
    auto r = loop.start(std::move(pass));
    loop.settle();
    for (int i = 0; i < 600000 && !r->done; ++i) {
      Clock::setVirtual(Clock::now() + 1ms);
      loop.poll();
      // Lets outstanding outside work, such as the database worker's, finish before the clock
      // moves again. Otherwise real thread delays would show up as virtual milliseconds in the
      // measured offsets.
      if (ExternalWork::pending() > 0) loop.settle();
    }
    EXPECT_TRUE(r->done);
    // Hands on the pass's own exception, so a test sees the original error instead of reading a
    // missing value.
    if (r->error) std::rethrow_exception(r->error);
    return *r->value;
  }
  std::vector<long> offsets(const std::vector<FakeServer::Call>& calls) {
    std::vector<long> out;
    // Times are relative to the first call, which is thus always 0. With no calls the loop body
    // does not run, so front() is not reached on an empty list.
    for (auto& c : calls) out.push_back(static_cast<long>((c.at - calls.front().at).count()));
    return out;
  }
};

TEST_F(OutboxTest, SaleConfirmedOfflineIsQueuedWithoutAnyRequest) {
  report.report(false);
  auto r = loop.run(sales.submitSale(sale("s1")));
  EXPECT_TRUE(r.provisional);
  EXPECT_EQ(r.ticketNumber, 9000001);
  EXPECT_TRUE(server.saleCalls.empty());
  EXPECT_EQ(pendingSales(), std::vector<std::string>{"s1"});
  EXPECT_TRUE(log.has("sale", "offline: #9000001"));
}

TEST_F(OutboxTest, SaleDeliveredAtOnceIsNotQueued) {
  auto r = loop.run(sales.submitSale(sale("s1")));
  EXPECT_FALSE(r.provisional);
  EXPECT_EQ(r.ticketNumber, 1000);
  EXPECT_TRUE(pendingSales().empty());
  EXPECT_TRUE(log.has("sale", "online: #1000"));
  ASSERT_EQ(server.saleCalls.size(), 1u);
  // The expected payload is built anew, and its createdAt still matches because virtual time has
  // not moved since the submission.
  EXPECT_EQ(server.saleCalls[0].body, sale("s1").toJson());
}

TEST_F(OutboxTest, FailureAtConfirmationQueuesOrRefuses) {
  struct Case {
    Outcome outcome;
    bool queued;
  };
  // The text can outrank the status: a 422 saying "Network request failed" is queued, while a 422
  // about stock is refused. A 429 is refused at confirmation, although during a pass it leaves the
  // sale queued.
  const Case cases[] = {
      {{503, "Servicio no disponible"}, true},
      {{500, ""}, true},
      {{0, "Tiempo de espera agotado. Revisa tu conexión."}, true},
      {{422, "Network request failed"}, true},
      {{429, "Demasiadas solicitudes"}, false},
      {{422, "Stock insuficiente"}, false},
      {{401, "No autorizado"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.outcome.status) + " " + c.outcome.message);
    std::string id = "s" + std::to_string(++n);
    server.saleOutcomes = {c.outcome};
    if (c.queued) {
      auto r = loop.run(sales.submitSale(sale(id)));
      EXPECT_TRUE(r.provisional);
      // The cases share one database, so provisional numbers climb from case to case and just the
      // lower bound is checked.
      EXPECT_GE(r.ticketNumber, 9000001);
    } else {
      try {
        loop.run(sales.submitSale(sale(id)));
        ADD_FAILURE() << "refusal reported as success";
      } catch (const core::ApiError& e) {
        EXPECT_EQ(e.status, c.outcome.status);
        EXPECT_EQ(std::string(e.what()), c.outcome.message);
      }
    }
    auto pending = pendingSales();
    // Checked for both outcomes: a queued sale is stored exactly once, and a refused one must not
    // linger to be sent later behind the caller's back.
    EXPECT_EQ(std::count(pending.begin(), pending.end(), id), c.queued ? 1 : 0);
  }
}

// With the sale neither sent nor stored, the store's error has to reach the caller. Returning a
// provisional ticket or logging one would report a sale that exists nowhere.
TEST_F(OutboxTest, StoreRefusingTheQueueFailsTheSubmission) {
  report.report(false);
  store.failEnqueue = true;
  EXPECT_THROW(loop.run(sales.submitSale(sale("s1"))), OfflineDbError);
  EXPECT_FALSE(log.has("sale", "offline: #9000001"));
}

// An offline pass and an online pass over an empty queue give the same result, so the store's call
// counters are what tells them apart. The queued sale "a" makes sure the sales pass had something
// to find.
TEST_F(OutboxTest, OfflinePassAnswersWithoutReadingTheQueue) {
  queue("a");
  report.report(false);
  EXPECT_EQ(loop.run(sales.syncPendingSales()), SyncPassResult{});
  EXPECT_EQ(loop.run(actions.syncPendingActions()), SyncPassResult{});
  EXPECT_EQ(store.listPendingSalesCalls, 0);
  EXPECT_EQ(store.listPendingActionsCalls, 0);
  report.report(true);
  EXPECT_EQ(loop.run(actions.syncPendingActions()), SyncPassResult{});
  EXPECT_EQ(store.listPendingActionsCalls, 1) << "online with nothing queued reads the queue";
}

TEST_F(OutboxTest, ReplaySpacingAfterTransientFailures) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::vector<long> offsets;
    SyncPassResult result;
    std::vector<std::string> stillQueued;
  };
  // The wait starts at 1000 ms and doubles with each transient failure in a row, so four give 0,
  // 1000, 3000 and 7000. A success or a permanent rejection resets it: in 503, 200, 503, 503 the
  // third request follows the second at once, at 1000, and the fourth comes 1000 ms later. A 429
  // and a status of 0 lengthen the wait just as a 503 does.
  const Case cases[] = {
      {"three 503s", {{503}, {503}, {503}}, {0, 1000, 3000}, {0, 0, 3, true}, {"a", "b", "c"}},
      {"422 in the middle resets the delay", {{503}, {422, "Stock insuficiente"}, {503}}, {0, 1000, 1000}, {0, 1, 2, true}, {"a", "c"}},
      {"a success resets the delay", {{503}, {200}, {503}, {503}}, {0, 1000, 1000, 2000}, {1, 0, 3, true}, {"a", "c", "d"}},
      {"the delay doubles", {{503}, {429}, {0}, {500}}, {0, 1000, 3000, 7000}, {0, 0, 4, true}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the names a to d, so leftovers in the queue, the recorded calls or the log
    // would be counted in the next case.
    loop.run(db.clearLocalDatabase());
    server.saleCalls.clear();
    log.lines.clear();
    const char* names[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < c.outcomes.size(); ++i) queue(names[i]);
    server.saleOutcomes.assign(c.outcomes.begin(), c.outcomes.end());
    auto r = runPass(sales.syncPendingSales());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(offsets(server.saleCalls), c.offsets);
    EXPECT_EQ(pendingSales(), c.stillQueued);
    // Each transient failure writes one such line; sales delivered at the first attempt and
    // rejected sales write none with this prefix.
    EXPECT_EQ(log.count("sync", "Reintento pendiente "), c.result.retryableErrors);
  }
}

TEST_F(OutboxTest, BackOffNeverExceedsSixtySeconds) {
  std::vector<Outcome> outcomes(9, Outcome{503});
  for (int i = 0; i < 9; ++i) queue("s" + std::to_string(i));
  server.saleOutcomes.assign(outcomes.begin(), outcomes.end());
  runPass(sales.syncPendingSales());
  auto at = offsets(server.saleCalls);
  ASSERT_EQ(at.size(), 9u);
  std::vector<long> gaps;
  for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  // Nine calls have eight gaps between them. Doubling reaches 32000, and the next step would be
  // 64000 but is held at 60000, where it stays.
  EXPECT_EQ(gaps, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
}

// The refused sale leaves the pending queue and appears in the failed list with the server's text,
// so a later pass does not send it again.
TEST_F(OutboxTest, PermanentRejectionMovesTheSaleToFailedWithTheMessage) {
  queue("a");
  server.saleOutcomes = {{422, "Producto inexistente"}};
  auto r = loop.run(sales.syncPendingSales());
  EXPECT_EQ(r, (SyncPassResult{0, 1, 0, true}));
  auto failed = failedSales();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["clientSaleId"], "a");
  EXPECT_EQ(failed[0]["lastError"], "Producto inexistente");
  EXPECT_TRUE(pendingSales().empty());
}

TEST_F(OutboxTest, ReplayedAnswerCountsAsDeliveredAndIsLogged) {
  queue("a");
  queue("b");
  server.registeredSales["a"] = 1;  // the server committed an earlier attempt whose answer was lost
  auto r = loop.run(sales.syncPendingSales());
  // Both count as synced, though "a" was only recognised by the server and not registered again.
  // The log line for "a" is what distinguishes the two; "b" leaves none of its own.
  EXPECT_EQ(r, (SyncPassResult{2, 0, 0, true}));
  EXPECT_TRUE(log.has("sync", "Reintento pendiente a: Venta ya registrada (reintento idempotente)"));
  EXPECT_EQ(log.count("sync", "Reintento pendiente b"), 0);
  EXPECT_TRUE(log.has("sync", "Sincronizadas 2 ventas"));
  EXPECT_EQ(server.registeredSales["a"], 1);
  EXPECT_TRUE(pendingSales().empty());
}

TEST_F(OutboxTest, CallersDuringAPassShareIt) {
  queue("a");
  // The third value makes the server hold its answer until release(), which keeps the pass open
  // while the second caller arrives.
  server.saleOutcomes = {{200, "", true}};
  auto first = loop.start(sales.syncPendingSales());
  // Waits until the request has really gone out. Without this the second call could come before
  // the pass had read its queue, and "late" might be picked up by it.
  loop.runUntil([&] { return server.hanging() == 1; });
  auto second = loop.start(sales.syncPendingSales());
  queue("late");  // queued during the pass: left for the next one
  loop.settle();
  server.release();
  loop.runUntil([&] { return first->done && second->done; });
  ASSERT_TRUE(first->value && second->value);
  EXPECT_EQ(*first->value, (SyncPassResult{1, 0, 0, true}));
  // Both callers receive the result of the one pass. A second pass would have sent "a" again or
  // taken "late" from the queue.
  EXPECT_EQ(*second->value, *first->value);
  EXPECT_EQ(server.saleCalls.size(), 1u);
  EXPECT_EQ(pendingSales(), std::vector<std::string>{"late"});
  EXPECT_FALSE(sales.passRunning());
}

// The server accepts the sale but the local entry cannot be deleted. The pass counts that as a
// retryable error, not as a success, since the sale is still queued. The next pass sends it again,
// and the server's check on the id keeps it registered once.
TEST_F(OutboxTest, RemovalFailureLeavesTheSaleForAReplay) {
  queue("a");
  store.failRemoveSale = true;
  auto r = loop.run(sales.syncPendingSales());
  EXPECT_EQ(r, (SyncPassResult{0, 0, 1, true}));
  EXPECT_EQ(pendingSales(), std::vector<std::string>{"a"});
  store.failRemoveSale = false;
  r = loop.run(sales.syncPendingSales());
  EXPECT_EQ(r, (SyncPassResult{1, 0, 0, true}));
  EXPECT_TRUE(log.has("sync", "Reintento pendiente a: Venta ya registrada (reintento idempotente)"));
  EXPECT_EQ(server.registeredSales["a"], 1);
  EXPECT_TRUE(pendingSales().empty());
}

// Failing to move a refused sale is treated more strictly than failing to remove a delivered one:
// the store's error leaves the pass as an exception and "b" is not attempted. Both sales stay
// pending, so nothing is lost.
TEST_F(OutboxTest, StoreFailureWhileMovingARefusedSaleEndsThePass) {
  queue("a");
  queue("b");
  server.saleOutcomes = {{422, "Stock insuficiente"}};
  store.failMarkSaleFailed = true;
  EXPECT_THROW(loop.run(sales.syncPendingSales()), OfflineDbError);
  EXPECT_EQ(server.saleCalls.size(), 1u) << "the pass ended at the failure";
  EXPECT_EQ(pendingSales(), (std::vector<std::string>{"a", "b"}));
  // If the guard stayed set after an exception, later callers would wait on a pass that has
  // already ended.
  EXPECT_FALSE(sales.passRunning()) << "the guard is released";
  store.failMarkSaleFailed = false;
  // The earlier scripted answer was used up, so "a" needs its 422 again. "b" has no scripted
  // answer and is accepted, which gives one synced and one failed.
  server.saleOutcomes = {{422, "Stock insuficiente"}};
  EXPECT_EQ(loop.run(sales.syncPendingSales()), (SyncPassResult{1, 1, 0, true}));
}

// ---------------------------------------------------------------- stock actions

TEST_F(OutboxTest, ConsumptionActionShape) {
  struct Case {
    const char* note;
    std::optional<std::string> stored;
  };
  // Notes are trimmed, and one that is empty afterwards is left out altogether: the key is absent
  // from both the stored action and the request body, not present with an empty text.
  const Case cases[] = {{"  vencido  ", "vencido"}, {"   ", std::nullopt}, {"", std::nullopt}, {"Consumo propio", "Consumo propio"}};
  for (const auto& c : cases) {
    auto a = makeConsumptionAction("b1", {{"p1", 2}, {"p2", 0.5}}, c.note);
    // The pattern is that of a version 4 UUID: the third group begins with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(a["kind"], "consumption");
    EXPECT_EQ(a["branchId"], "b1");
    EXPECT_EQ(a["createdAt"], isoNow());
    EXPECT_EQ(a["payload"]["motive"], "other");
    EXPECT_EQ(a["payload"]["items"], Json::parse(R"([{"productId":"p1","quantity":2},{"productId":"p2","quantity":0.5}])"));
    auto body = consumptionBody(a);
    if (c.stored) {
      EXPECT_EQ(a["payload"]["note"], *c.stored);
      EXPECT_EQ(body["note"], *c.stored);
    } else {
      EXPECT_FALSE(a["payload"].contains("note"));
      EXPECT_FALSE(body.contains("note"));
    }
    // The action's id travels as clientActionId, fixed when the action is made and not when it is
    // sent, so that repeated requests can be recognised as the same action.
    EXPECT_EQ(body["clientActionId"], a["id"]);
    EXPECT_EQ(body["createdAt"], a["createdAt"]);
    EXPECT_EQ(body["branchId"], "b1");
    EXPECT_EQ(body["motive"], "other");
  }
  // Identical contents still get different ids, because two equal consumptions are two separate
  // actions and must not be merged.
  EXPECT_NE(makeConsumptionAction("b1", {}, "")["id"], makeConsumptionAction("b1", {}, "")["id"]);
}

TEST_F(OutboxTest, ActionMadeOfflineReachesTheServerWithItsOwnTime) {
  report.report(false);
  auto action = makeConsumptionAction("b1", {{"p1", 1}}, "roto");
  auto r = loop.run(actions.submitStockAction(action));
  EXPECT_TRUE(r.queued);
  EXPECT_TRUE(server.consumptionCalls.empty());
  // One virtual hour separates making the action from sending it, so a body stamped at sending
  // time would be caught by the two comparisons below.
  loop.advance(3600000ms, 60000ms);
  report.report(true);
  EXPECT_EQ(loop.run(actions.syncPendingActions()), (SyncPassResult{1, 0, 0, true}));
  ASSERT_EQ(server.consumptionCalls.size(), 1u);
  EXPECT_EQ(server.consumptionCalls[0].body, consumptionBody(action));
  EXPECT_NE(server.consumptionCalls[0].body["createdAt"], isoNow());
  EXPECT_TRUE(log.has("sync", "Sincronizadas 1 acciones de stock"));
}

TEST_F(OutboxTest, ActionFailureAtSubmissionQueuesOrRefuses) {
  // Two answers for three submissions: the 503 queues the first, the 429 refuses the second, and
  // the third finds no scripted answer and is delivered. One action is therefore pending in the
  // end.
  server.consumptionOutcomes = {{503}, {429, "Demasiadas solicitudes"}};
  EXPECT_TRUE(loop.run(actions.submitStockAction(makeConsumptionAction("b1", {{"p1", 1}}, ""))).queued);
  EXPECT_THROW(loop.run(actions.submitStockAction(makeConsumptionAction("b1", {{"p1", 1}}, ""))), core::ApiError);
  EXPECT_EQ(loop.run(store.countPendingActions()), 1);
  auto delivered = loop.run(actions.submitStockAction(makeConsumptionAction("b1", {{"p1", 1}}, "")));
  EXPECT_FALSE(delivered.queued);
  EXPECT_EQ(delivered.answer["count"], 1);
}

TEST_F(OutboxTest, ActionReplayIsBackToBackAndSortsOutEachKind) {
  Json a = makeConsumptionAction("b1", {{"p1", 1}}, "");
  Json b = makeConsumptionAction("b1", {{"p2", 1}}, "");
  Json c = makeConsumptionAction("b1", {{"p3", 1}}, "");
  for (auto* x : {&a, &b, &c}) loop.run(store.queueStockAction(*x));
  server.consumptionOutcomes = {{503}, {503}, {503}};
  auto r = runPass(actions.syncPendingActions());
  EXPECT_EQ(r, (SyncPassResult{0, 0, 3, true}));
  // Unlike sales, stock actions are sent without any wait after a failure: three 503s in a row all
  // fall at offset 0.
  EXPECT_EQ(offsets(server.consumptionCalls), (std::vector<long>{0, 0, 0}));
  EXPECT_EQ(log.count("sync", "Acción pendiente "), 3);
  // The scripted 503 has no message, so the logged text is made from the status.
  EXPECT_TRUE(log.has("sync", "Acción pendiente " + a["id"].get<std::string>() + ": Error 503"));

  // An action that is not a consumption joins the three still queued from the first half, to show
  // what a pass does with a kind it does not send.
  Json transfer = {{"id", "0-transfer"}, {"kind", "transfer"}, {"branchId", "b1"}, {"createdAt", isoNow()}, {"payload", Json::object()}};
  loop.run(store.queueStockAction(transfer));
  server.consumptionCalls.clear();
  std::vector<Outcome> outcomes{{200}, {422, "Producto inexistente"}, {200}};
  server.consumptionOutcomes.assign(outcomes.begin(), outcomes.end());
  r = loop.run(actions.syncPendingActions());
  // Two consumptions are delivered and the transfer is counted as synced when it is removed, which
  // makes 3; the 422 accounts for the one failure.
  EXPECT_EQ(r, (SyncPassResult{3, 1, 0, true}));
  EXPECT_EQ(server.consumptionCalls.size(), 3u) << "the other kind is removed without a request";
  EXPECT_EQ(loop.run(store.countPendingActions()), 0);
  auto failed = loop.run(store.listFailedActions());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["lastError"], "Producto inexistente");
}

TEST_F(OutboxTest, ActionRemovalFailureSendsItAgainUnderTheSameId) {
  auto action = makeConsumptionAction("b1", {{"p1", 1}}, "");
  loop.run(store.queueStockAction(action));
  store.failRemoveAction = true;
  EXPECT_EQ(loop.run(actions.syncPendingActions()), (SyncPassResult{0, 0, 1, true}));
  store.failRemoveAction = false;
  EXPECT_EQ(loop.run(actions.syncPendingActions()), (SyncPassResult{1, 0, 0, true}));
  ASSERT_EQ(server.consumptionCalls.size(), 2u);
  // Equal bodies mean the same id and the same createdAt, which the server needs in order to see
  // the second request as a repeat.
  EXPECT_EQ(server.consumptionCalls[0].body, server.consumptionCalls[1].body);
}

}  // namespace
}  // namespace tallix::offline
