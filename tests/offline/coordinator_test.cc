// The sync coordinator, the flush before close and the draft autosave on
// virtual time, against a scripted server and the real (in-memory) database.
#include <gtest/gtest.h>

#include "offline/draft_autosave.h"
#include "offline/failed_work.h"
#include "offline/flush_before_close.h"
#include "offline/sync_coordinator.h"
#include "outbox_fixture.h"

namespace tallix::offline {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::FaultyStore;
using testing::LogRecorder;
using testing::Outcome;

// Adds the coordinator and its debounced connectivity to the outbox fixture. A test that starts
// offline sets the report before it calls makeCoordinator, because Connectivity takes its starting
// state from the report without any delay.
class CoordinatorTest : public testing::OutboxFixture {
 protected:
  std::unique_ptr<Connectivity> connectivity;
  std::unique_ptr<SyncCoordinator> coordinator;

  void makeCoordinator() {
    connectivity = std::make_unique<Connectivity>(loop.executor(), report);
    coordinator = std::make_unique<SyncCoordinator>(
        CoordinatorDeps{loop.executor(), store, sales, actions, report.reader(), *connectivity});
  }
  // The coordinator goes before the connectivity it was built with. Settling afterwards lets tasks
  // that are already scheduled end while the loop and the store still exist.
  void TearDown() override {
    coordinator.reset();
    connectivity.reset();
    loop.settle();
  }
  void setOnline(bool online) {
    report.report(online);
    settleFor(online ? 800ms : 120ms);
  }
  // Marks the sale as failed directly in the store, so no server call is made or counted for it.
  void failOne(const std::string& id) {
    queue(id, 1);
    loop.run(store.markSaleFailed(id, "Stock insuficiente"));
  }
  void settleFor(Clock::duration d, Clock::duration step = 100ms) { loop.advance(d, step, true); }
  // Gives the call times relative to t0 in clock ticks, which the tests read as milliseconds:
  // 60000 is one minute after the fixture was built.
  std::vector<long> callTimes() {
    std::vector<long> out;
    for (auto& c : server.saleCalls) out.push_back(static_cast<long>(c.at.time_since_epoch().count() - t0));
    return out;
  }
  long t0 = Clock::now().time_since_epoch().count();
};

TEST_F(CoordinatorTest, CountsAreRefreshedEveryFourSeconds) {
  report.report(false);
  makeCoordinator();
  coordinator->setEnabled(true);
  loop.settle();
  EXPECT_EQ(coordinator->status().label, "Sin conexión");
  queue("a");
  failOne("f");
  // The first refresh ran while the store was still empty, and writing to the store does not
  // update the status. The new counts appear with the refresh at 4000 ms.
  settleFor(3900ms);
  EXPECT_EQ(coordinator->status().pendingCount, 0) << "not before the next refresh";
  settleFor(100ms);
  auto s = coordinator->status();
  EXPECT_EQ(s.pendingCount, 1);
  EXPECT_EQ(s.failedCount, 1);
  // The label says 1 although two sales are stored, so it does not add pending and failed
  // together.
  EXPECT_EQ(s.label, "Sin red · 1 en este PC");
  EXPECT_TRUE(server.saleCalls.empty());
}

TEST_F(CoordinatorTest, FailingSaleIsRetriedEveryMinuteNotContinuously) {
  queue("a");
  // Ten outcomes are more than the three calls expected, so extra retries would also get a 500 and
  // show up in callTimes. A 500 leaves the sale pending, not failed; the next try would fall at
  // 180000 ms.
  server.saleOutcomes.assign(10, Outcome{500});
  makeCoordinator();
  coordinator->setEnabled(true);
  loop.settle();
  settleFor(179900ms);
  EXPECT_EQ(callTimes(), (std::vector<long>{0, 60000, 120000}));
  EXPECT_EQ(coordinator->status().state, "pending");
  EXPECT_EQ(coordinator->status().label, "1 pendiente");
}

TEST_F(CoordinatorTest, SyncingWinsOverOfflineAndASecondSyncReturnsAtOnce) {
  queue("a");
  // The third field makes the server hold its answer until release, which keeps the sync running
  // for the checks in between.
  server.saleOutcomes = {{200, "", true}};
  makeCoordinator();
  std::vector<std::string> states;
  auto sub = coordinator->onStatus([&](const SyncStatus& s) { states.push_back(s.state); });
  coordinator->setEnabled(true);
  loop.runUntil([&] { return server.hanging() == 1; });
  EXPECT_EQ(coordinator->status().state, "syncing");
  EXPECT_EQ(indicatorActivation(coordinator->status()), IndicatorAction::None);

  report.report(false);
  settleFor(200ms);
  EXPECT_EQ(coordinator->status().state, "syncing");
  EXPECT_FALSE(coordinator->status().isOnline);

  report.report(true);  // the system is back, the debounced state still lags
  // With the report online again, the immediate return comes from the sync already running and not
  // from being offline.
  auto second = loop.start(coordinator->syncNow());
  loop.poll();
  EXPECT_TRUE(second->done) << "returns at once while a sync runs";
  EXPECT_EQ(server.saleCalls.size(), 1u);

  server.release();
  settleFor(1000ms);
  EXPECT_EQ(coordinator->status().state, "synced");
  EXPECT_EQ(server.saleCalls.size(), 1u);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "synced");
  EXPECT_NE(std::find(states.begin(), states.end(), "syncing"), states.end());
}

TEST_F(CoordinatorTest, ReturningConnectionAndVisibilityStartSyncs) {
  report.report(false);
  queue("a");
  server.saleOutcomes = {{503}, {503}};
  makeCoordinator();
  coordinator->setEnabled(true);
  settleFor(10000ms);
  EXPECT_TRUE(server.saleCalls.empty());

  report.report(true);
  settleFor(700ms);
  EXPECT_TRUE(server.saleCalls.empty()) << "the debounced state is still offline";
  settleFor(100ms);
  EXPECT_EQ(callTimes(), (std::vector<long>{10800}));

  settleFor(5000ms);
  coordinator->becameVisible();
  loop.settle();
  EXPECT_EQ(callTimes(), (std::vector<long>{10800, 15800}));

  report.report(false);
  // The debounced state is still online for the next 120 ms, so it is the direct report that holds
  // this sync back.
  coordinator->becameVisible();
  settleFor(100ms);
  EXPECT_EQ(server.saleCalls.size(), 2u) << "hidden offline: nothing";
}

TEST_F(CoordinatorTest, ActivationOpensTheSaleScreenOnErrorAndSyncsWhenPending) {
  failOne("f");
  queue("a");
  // A 503 leaves "a" queued, so it is still there to be sent by the second activation. Until then
  // the failed sale outranks it and the state is error.
  server.saleOutcomes = {{503}, {503}};
  makeCoordinator();
  coordinator->setEnabled(true);
  settleFor(100ms);
  ASSERT_EQ(coordinator->status().state, "error");
  ASSERT_EQ(server.saleCalls.size(), 1u) << "pending work is synced at once";
  EXPECT_EQ(coordinator->activate(), IndicatorAction::OpenSaleScreen);
  settleFor(100ms);
  EXPECT_EQ(server.saleCalls.size(), 1u) << "activation in error does not sync";

  loop.run(store.deleteFailedSale("f"));
  // Reads the counts now instead of waiting for the next 4 s refresh. With the failed sale gone,
  // the queued one makes the state pending.
  loop.run(coordinator->refreshCounts());
  ASSERT_EQ(coordinator->status().state, "pending");
  EXPECT_EQ(coordinator->activate(), IndicatorAction::SyncNow);
  settleFor(100ms);
  EXPECT_EQ(server.saleCalls.size(), 2u);
}

TEST_F(CoordinatorTest, DisabledCoordinatorStopsItsTimers) {
  queue("a");
  server.saleOutcomes.assign(5, Outcome{500});
  makeCoordinator();
  coordinator->setEnabled(true);
  settleFor(100ms);
  coordinator->setEnabled(false);
  queue("b");
  // Running timers would fit two retries and 32 count refreshes into 130 s. The count below stays
  // at 1 although two sales are now stored.
  settleFor(130000ms, 1000ms);
  EXPECT_EQ(server.saleCalls.size(), 1u);
  EXPECT_EQ(coordinator->status().pendingCount, 1) << "no refresh while disabled";
}

TEST_F(CoordinatorTest, WorkOfACoordinatorGoneBeforeItStartedDoesNothing) {
  queue("a");
  makeCoordinator();
  coordinator->setEnabled(true);  // a count refresh, started in a later turn
  coordinator->startSync();
  coordinator->becameVisible();
  // This task outlives its coordinator: running it after the reset has to finish without touching
  // the destroyed object.
  auto asked = coordinator->syncNow();
  coordinator.reset();  // a 401 drops the frame in the same turn
  loop.run(std::move(asked));
  settleFor(1000ms);
  EXPECT_TRUE(server.saleCalls.empty());
}

// ---------------------------------------------------------------- flushBeforeClose

class FlushTest : public CoordinatorTest {
 protected:
  FlushDeps deps() { return FlushDeps{store, sales, actions, report.reader()}; }
  // Steps virtual time for up to 400 x 100 ms = 40 s, well past the 8 s after which the flush
  // stops waiting. EXPECT is used because a fatal ASSERT cannot appear in a function that returns
  // a value.
  FlushResult flush() {
    auto r = loop.start(flushBeforeClose(deps()));
    for (int i = 0; i < 400 && !r->done; ++i) settleFor(100ms);
    EXPECT_TRUE(r->done) << "the flush always answers";
    if (r->error) std::rethrow_exception(r->error);
    return *r->value;
  }
};

// Offline with an empty store is ok. With failed work stored, being offline takes precedence: the
// reason is "offline" and not "failed", and the message includes the failed sale in its count.
TEST_F(FlushTest, OfflineAnswers) {
  report.report(false);
  auto r = flush();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.syncedCount, 0);
  EXPECT_EQ(r.toJson(), Json::parse(R"({"ok":true,"syncedCount":0})"));

  failOne("f");
  r = flush();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "offline");
  EXPECT_EQ(r.pendingCount, 0);
  EXPECT_EQ(r.failedCount, 1);
  EXPECT_TRUE(r.allowCloseAnyway);
  EXPECT_EQ(r.message,
            "Sin internet. Hay 1 operación(es) guardadas en este PC. Podés cerrar la app: se subirán a Tallix cuando "
            "vuelva la conexión.");
  EXPECT_TRUE(server.saleCalls.empty());
}

// A failed sale stops the flush before it sends anything, so the queued sale stays pending. The
// message counts the failed sale alone, not the two that are stored.
TEST_F(FlushTest, FailedWorkBlocksBeforeAnyPass) {
  failOne("f");
  queue("a");
  auto r = flush();
  EXPECT_EQ(r.reason, "failed");
  EXPECT_EQ(r.pendingCount, 1);
  EXPECT_EQ(r.message,
            "Hay 1 operación(es) con error de sincronización. Siguen en este PC. Podés revisarlas o cerrar la app "
            "igual.");
  EXPECT_TRUE(server.saleCalls.empty());
}

TEST_F(FlushTest, DeliversEverythingAndCountsIt) {
  queue("a");
  queue("b");
  loop.run(store.queueStockAction(makeConsumptionAction("b1", {{"p1", 1}}, "")));
  auto r = flush();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.syncedCount, 3);
}

// Nothing is failed at the start. The 422 moves the sale from pending to failed during the pass,
// and the answer reflects the counts after it.
TEST_F(FlushTest, RefusalDuringTheFlushAnswersFailed) {
  queue("a");
  server.saleOutcomes = {{422, "Stock insuficiente"}};
  auto r = flush();
  EXPECT_EQ(r.reason, "failed");
  EXPECT_EQ(r.failedCount, 1);
  EXPECT_EQ(r.pendingCount, 0);
}

// The 8 s limit ends the wait and not the pass, which runs in sales. Once the server is released,
// the pass still delivers and the pending count falls to 0.
TEST_F(FlushTest, SlowServerAnswersPendingAfterEightSecondsAndThePassesGoOn) {
  queue("a");
  server.saleOutcomes = {{200, "", true}};
  auto r = loop.start(flushBeforeClose(deps()));
  loop.settle();
  settleFor(7900ms);
  EXPECT_FALSE(r->done);
  settleFor(100ms);
  ASSERT_TRUE(r->done);
  EXPECT_EQ(r->value->reason, "pending");
  EXPECT_EQ(r->value->pendingCount, 1);
  EXPECT_EQ(r->value->message,
            "Quedan 1 operación(es) en este PC. No hace falta esperar: están guardadas y se subirán al volver a abrir "
            "con internet.");
  EXPECT_TRUE(sales.passRunning()) << "the pass is not waited for, nor stopped";
  server.release();
  settleFor(100ms);
  EXPECT_FALSE(sales.passRunning());
  EXPECT_EQ(loop.run(store.countPendingSales()), 0);
}

// Sale b is queued while a hangs in the first pass, so it needs a second attempt. Two calls in
// both rows show that no third attempt follows when the second one fails.
TEST_F(FlushTest, WorkArrivingDuringTheFirstAttemptRunsASecond) {
  struct Case {
    const char* name;
    Outcome lateOutcome;
    bool ok;
    int synced;
  };
  const Case cases[] = {
      {"second attempt delivers it", {200}, true, 2},
      {"still queued after the second attempt", {503}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop.run(db.clearLocalDatabase());
    server.saleCalls.clear();
    queue("a");
    server.saleOutcomes = {{200, "", true}, c.lateOutcome};
    auto r = loop.start(flushBeforeClose(deps()));
    loop.runUntil([&] { return server.hanging() == 1; });
    queue("b");
    server.release();
    for (int i = 0; i < 200 && !r->done; ++i) settleFor(100ms);
    ASSERT_TRUE(r->done);
    EXPECT_EQ(server.saleCalls.size(), 2u);
    EXPECT_EQ(r->value->ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(r->value->syncedCount, c.synced);
    } else {
      EXPECT_EQ(r->value->reason, "pending");
      EXPECT_EQ(r->value->pendingCount, 1);
    }
  }
}

// The zeros mean that the counts could not be read, not that the store is empty, so the flush must
// not answer ok.
TEST_F(FlushTest, StoreFailureStillAnswersPending) {
  queue("a");
  store.failCounts = true;
  auto r = flush();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "pending");
  EXPECT_EQ(r.pendingCount, 0);
  EXPECT_EQ(r.failedCount, 0);
}

// ---------------------------------------------------------------- draft autosave

TEST(DraftContentRule, WhatCountsAsContent) {
  struct Case {
    DraftContent draft;
    bool content;
  };
  DraftContent cart;
  cart.cart = Json::array({Json{{"productId", "p1"}}});
  DraftContent own;
  own.consumoPropio = true;
  DraftContent cash;
  cash.receivedAmount = " 5000 ";
  DraftContent blankCash;
  blankCash.receivedAmount = "   ";
  DraftContent searchOnly;
  searchOnly.search = "pan";
  searchOnly.categoryId = "c1";
  searchOnly.paymentMethod = "debito";
  // A cart, own consumption or a received amount makes content, but an amount of nothing except
  // spaces does not. Search text, category and payment method are not content by themselves.
  const Case cases[] = {{cart, true}, {own, true}, {cash, true}, {blankCash, false}, {searchOnly, false}, {{}, false}};
  for (const auto& c : cases) EXPECT_EQ(draftHasContent(c.draft), c.content) << draftToJson("b", c.draft).dump();
}

// The autosave reads screen through its callback, so a test changes screen first and then reports
// the change. Every call of autosave builds a new object, which acts as a new start of the sale
// screen.
class DraftTest : public CoordinatorTest {
 protected:
  DraftContent screen;
  std::optional<Json> stored(const std::string& branch = "b1") { return loop.run(store.loadDraft(branch)); }
  std::unique_ptr<DraftAutosave> autosave(const std::string& branch = "b1") {
    return std::make_unique<DraftAutosave>(loop.executor(), store, branch, [this] { return screen; });
  }
};

TEST_F(DraftTest, DebouncedSaveKeepsContentAndDropsTheRest) {
  auto a = autosave();
  screen.receivedAmount = "5";
  a->changed();
  settleFor(300ms, 10ms);
  screen.receivedAmount = "50";
  // The second change at 300 ms moves the save to 300 + 400 = 700 ms, and what gets stored is the
  // screen as it is then, "50".
  a->changed();
  settleFor(390ms, 10ms);
  EXPECT_EQ(store.saveDraftCalls, 0) << "each change restarts the 400 ms wait";
  settleFor(10ms, 10ms);
  EXPECT_EQ(store.saveDraftCalls, 1);
  ASSERT_TRUE(stored());
  EXPECT_EQ((*stored())["receivedAmount"], "50");

  screen = {};
  screen.search = "pan";
  a->changed();
  settleFor(400ms, 10ms);
  EXPECT_EQ(store.deleteDraftCalls, 1);
  EXPECT_FALSE(stored()) << "a draft with only search text is deleted";
}

TEST_F(DraftTest, CashReceivedAloneIsSavedAndRestored) {
  {
    auto a = autosave();
    screen.receivedAmount = "10000";
    screen.paymentMethod = "efectivo";
    screen.search = "leche";
    screen.categoryId = "c2";
    a->changed();
    settleFor(400ms, 10ms);
  }
  // Clearing screen after this copy shows that the restored values come from the store. Once a
  // draft has content it is kept whole, including the search and category that would not be enough
  // alone.
  auto saved = screen;
  screen = {};
  auto b = autosave();
  auto restored = loop.run(b->restore());
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, saved);
  EXPECT_FALSE(loop.run(b->restore())) << "restored once per start";
  EXPECT_FALSE(loop.run(autosave("b2")->restore())) << "another branch has no draft";
}

TEST_F(DraftTest, PeriodicSaveNeverDeletesAndLeavingSaves) {
  auto a = autosave();
  screen.consumoPropio = true;
  // No change is reported here, so the save at 15000 ms comes from the periodic timer.
  settleFor(14900ms);
  EXPECT_EQ(store.saveDraftCalls, 0);
  settleFor(100ms);
  EXPECT_EQ(store.saveDraftCalls, 1);
  screen = {};
  settleFor(15000ms);
  EXPECT_EQ(store.deleteDraftCalls, 0);
  EXPECT_TRUE(stored()) << "the periodic save never deletes";
  EXPECT_EQ(store.saveDraftCalls, 1) << "nor saves an empty draft";

  a->leaving();
  loop.settle();
  EXPECT_EQ(store.saveDraftCalls, 1);
  screen.cart = Json::array({Json{{"productId", "p1"}, {"quantity", 1}}});
  a->leaving();
  loop.settle();
  EXPECT_EQ(store.saveDraftCalls, 2);
  EXPECT_EQ((*stored())["cart"], screen.cart);
}

TEST_F(DraftTest, NothingIsSavedWhileConfirming) {
  auto a = autosave();
  screen.cart = Json::array({Json{{"productId", "p1"}}});
  a->setConfirming(true);
  a->changed();
  a->leaving();
  // 15000 ms covers the 400 ms wait and the periodic save, so together with leaving, three ways of
  // saving are shown to be off while confirming.
  settleFor(15000ms);
  EXPECT_EQ(store.saveDraftCalls, 0);
  EXPECT_EQ(store.deleteDraftCalls, 0);
  a->setConfirming(false);
  a->changed();
  settleFor(400ms, 10ms);
  EXPECT_EQ(store.saveDraftCalls, 1);
}


// ---------------------------------------------------------------- the sale screen's failed work

class FailedWorkTest : public CoordinatorTest {
 protected:
  int reloads = 0;
  // The callback is a coroutine lambda: its captured this is kept in the closure and not in the
  // coroutine frame, so the closure has to outlive the task it returns.
  FailedWork work{FailedWorkDeps{store, sales, actions, report.reader(), [this]() -> Task<void> {
                                   ++reloads;
                                   co_return;
                                 }}};
  // One pack takes two p1, and p1 has 3, so the pack starts with 3 / 2 = 1 whole unit.
  static std::vector<pos::CatalogProduct> catalog() {
    return pos::productsFromJson(Json::parse(R"([{"id":"p1","name":"Pan","stockInBranch":3},
      {"id":"pack","name":"Pack","stockInBranch":1,"bundleItems":[{"componentProductId":"p1","quantity":2}]}])"));
  }
  std::map<std::string, double> cachedStock() {
    std::map<std::string, double> out;
    auto record = loop.run(db.loadBranchCatalog("b1"));
    for (auto& p : (*record)["products"]) out[p["id"]] = p.value("stockInBranch", 0.0);
    return out;
  }
};

TEST_F(FailedWorkTest, DiscardGivesTheGoodsBackToTheCatalogAndTheScreen) {
  loop.run(db.saveBranchCatalog("b1", pos::productsToJson(catalog()), Json::array()));
  failOne("f");  // one unit of p1
  auto action = makeConsumptionAction("b1", {{"p1", 2}}, "");
  loop.run(store.queueStockAction(action));
  loop.run(store.markActionFailed(action["id"], "Producto inexistente"));
  // Loads the list in which the discards look up their entry; an entry missing from it gives
  // nothing back. The count of 2 is one sale plus one action.
  loop.run(work.refresh());
  EXPECT_EQ(work.view().failedCount(), 2);
  EXPECT_EQ(failedBannerText(work.view().failedCount()),
            "2 operación(es) no pudieron subir a Tallix. Siguen guardadas en este computador.");
  // The title counts lines and not units: this action has one line with 2 units.
  EXPECT_EQ(failedEntryTitle(work.view().failedActions[0], true, "15-12-2026 10:00"),
            "Consumo propio · 15-12-2026 10:00 · 1 ítem(s)");

  auto products = loop.run(work.discardSale("f", "b1", catalog(), Json::array()));
  EXPECT_EQ(products[0].stockInBranch, 4);
  EXPECT_EQ(products[1].stockInBranch, 2) << "the bundle follows its component";
  // Continues from the list that the first discard returned, so p1 goes 3 + 1 + 2 = 6 and the pack
  // follows with 6 / 2 = 3. Passing catalog() again would end at 5.
  products = loop.run(work.discardAction(action["id"], "b1", products, Json::array()));
  EXPECT_EQ(products[0].stockInBranch, 6);
  EXPECT_EQ(cachedStock(), (std::map<std::string, double>{{"p1", 6}, {"pack", 3}}));
  EXPECT_EQ(work.view().failedCount(), 0);
  EXPECT_TRUE(loop.run(store.listFailedSales()).empty());

  auto unchanged = loop.run(work.discardSale("not-listed", "b1", products, Json::array()));
  EXPECT_EQ(unchanged[0].stockInBranch, 6) << "an entry not on the list gives nothing back";
}

TEST_F(FailedWorkTest, RetrySendsItAgainAndTheScreenReloadsAfterDelivery) {
  failOne("f");
  queue("a");
  // The first answer goes to a and the second to f, which ends up failed again with this new
  // reason in place of the one set by failOne. Delivering a is what causes the single reload.
  server.saleOutcomes = {{200}, {422, "Producto inexistente"}};
  loop.run(work.refresh());
  EXPECT_EQ(work.view().pendingCount, 1);
  loop.run(work.retrySale("f"));
  EXPECT_EQ(server.saleCalls.size(), 2u);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(work.view().pendingCount, 0);
  ASSERT_EQ(work.view().failedSales.size(), 1u);
  EXPECT_EQ(work.view().failedSales[0]["clientSaleId"], "f");
  EXPECT_EQ(work.view().failedSales[0]["lastError"], "Producto inexistente");

  report.report(false);
  loop.run(work.syncFromSaleScreen());
  EXPECT_EQ(server.saleCalls.size(), 2u) << "offline: nothing";
  report.report(true);
  // Sale f is still stored as failed, but failed work does not count as pending here.
  loop.run(work.syncFromSaleScreen());
  EXPECT_EQ(reloads, 1) << "nothing pending: no reload";
}

}  // namespace
}  // namespace tallix::offline
