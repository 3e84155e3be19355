// The own-consumption screen against the real devserver, with the real
// offline database (in memory) and stock-action outbox: queued offline with
// the local stock lowered at once and delivered once later, delivered online,
// and the refusals.
#include <stdexcept>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/consumption_presenter.h"
#include "services/answer_limits.h"
#include "offline/offline_db.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"

namespace tallix::backoffice {
namespace {

using testing::BackofficeScreenTest;
using testing::outOfRangeTexts;
using namespace std::chrono_literals;

// Puts the presenter on top of a local catalog copy and an outbox that share one offline database.
// The presenter and the outbox both ask the `online` member at the time of each call, so a test
// can change the connection under a screen that is already open.
class ConsumptionScreen : public BackofficeScreenTest {
 protected:
  // Signs in as cajero at Centro and caches the branch's catalog as the sale screen would.
  // `outbox` replaces the screen's own stock-action outbox.
  std::unique_ptr<ConsumptionPresenter> open(const Json& leaveOut = Json::array(),
                                             offline::StockActionOutbox* outbox = nullptr) {
    auto session = signIn("cajero");
    Json products = Json::array();
    // Products in `leaveOut` are missing from the local copy but still known to the server, which
    // lets a test tell a local hit from a server lookup.
    for (const auto& p : server.request("GET", "/api/products?branchId=br-centro", "", token).json())
      if (std::find(leaveOut.begin(), leaveOut.end(), p["id"]) == leaveOut.end()) products.push_back(p);
    // Saved before the screen is made and activated, so that its first load finds the catalog.
    loop.run(offlineDb.saveBranchCatalog("br-centro", products, Json::array()));
    // The screen keeps references to the database and the outbox, so an outbox passed in must
    // outlive the screen returned.
    auto screen = std::make_unique<ConsumptionPresenter>(
        ConsumptionPresenterDeps{bridge, loop.executor(), session, apiCall(), offlineDb, outbox ? *outbox : actions,
                                 [this] { return online; }, log});
    screen->setActive(true);
    loop.settle();
    return screen;
  }

  // Reads the stock from the saved copy, not from the screen. A product missing from the copy
  // gives -1; a branch without any saved catalog must not be asked for, as the record is
  // dereferenced unchecked.
  double cachedStock(const std::string& productId) {
    auto record = loop.run(offlineDb.loadBranchCatalog("br-centro"));
    for (const auto& p : (*record)["products"])
      if (p["id"] == productId) return p["stockInBranch"].get<double>();
    return -1;
  }

  // Asks the server what it recorded, whatever the screen claims.
  Json consumptions() { return server.devView("consumptions")["consumptions"]; }

  bool online = true;
  // Order matters: the store is built on the database and the outbox on the store, so each is
  // declared after what it refers to.
  offline::OfflineDb offlineDb{"", db.executor()};
  offline::SyncStore store{offlineDb};
  offline::StockActionOutbox actions{offline::OutboxDeps{store, offline::makeSyncApi(api), [this] { return online; },
                                                         [this](const std::string& level, const std::string& category,
                                                                const std::string& message) { log.logEvent(level, category, message); }}};
};

TEST_F(ConsumptionScreen, OfflineItIsQueuedLowersTheLocalStockAndIsDeliveredOnceLater) {
  auto screen = open();
  // The flag is what the screen and the outbox ask; setOnline goes separately through the
  // fixture's OnlineReport. Both are switched so that they agree.
  online = false;
  setOnline(false);
  loop.run(screen->scanned("7800001200019"));
  ASSERT_TRUE(screen->state().selected.has_value());
  EXPECT_EQ(screen->view()["form"]["name"], "Bebida Cola 1,5 L");
  screen->setQuantity("2.7");
  screen->setReason("   ");
  loop.run(screen->submit());

  EXPECT_EQ(screen->state().error, "");
  EXPECT_EQ(screen->state().success, "Consumo guardado en este equipo: Bebida Cola 1,5 L");
  EXPECT_FALSE(screen->state().selected.has_value()) << "the form is cleared";
  EXPECT_EQ(cachedStock("prod-001"), 34) << "36 less 2 (2.7 rounded down)";
  auto pending = loop.run(offlineDb.listPendingActions());
  ASSERT_EQ(pending.size(), 1u);
  // The whole array is compared, so an extra item or an unrounded quantity would fail.
  EXPECT_EQ(pending[0]["payload"]["items"], (Json::array({{{"productId", "prod-001"}, {"quantity", 2}}})));
  EXPECT_FALSE(pending[0]["payload"].contains("note")) << "a reason of blanks sends no note";
  EXPECT_TRUE(consumptions().empty());
  bool logged = false;
  for (const auto& e : log.entries()) logged = logged || e.message == "offline-consumption: Bebida Cola 1,5 L";
  EXPECT_TRUE(logged);
  // Ten seconds is well past the 3000 ms after which the banner of an online registration
  // disappears.
  loop.advance(10000ms);
  EXPECT_EQ(screen->state().success, "Consumo guardado en este equipo: Bebida Cola 1,5 L") << "stays until replaced";

  // Back online: the coordinator's replay delivers it, once.
  online = true;
  setOnline(true);
  // The second replay must find the queue empty. A single consumption with one submission, and a
  // server stock of 34 like the local copy, show that the goods were taken once.
  loop.run(actions.syncPendingActions());
  loop.run(actions.syncPendingActions());
  Json delivered = consumptions();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["submissions"], 1);
  EXPECT_EQ(server.stockOf("br-centro", "prod-001"), 34);
  EXPECT_EQ(loop.run(offlineDb.countPendingActions()), 0);
}

TEST_F(ConsumptionScreen, OnlineTheServerSearchesAndTheAnswerNamesTheProduct) {
  auto screen = open();
  screen->setSearch("bebida");
  // Typing is held back for 200 ms: nothing is sent at 199, and the request leaves with the next
  // millisecond.
  loop.advance(199ms);
  EXPECT_TRUE(sentTo("GET", "/api/products?").empty());
  loop.advance(1ms);
  loop.settle();
  auto searches = sentTo("GET", "/api/products?");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].path, "/api/products?branchId=br-centro&q=bebida");
  Json results = screen->view()["results"];
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0]["stock"], "Hay") << "a cashier sees the coarse figure";

  screen->select(results[0]["id"]);
  // Copied before submit, because a successful registration clears the selection, as the offline
  // test shows.
  const std::string name = screen->state().selected->name;
  EXPECT_EQ(screen->state().search, "");
  // A quantity of zero is raised to one, as the delivered item shows below; the reason is sent
  // without its outer blanks.
  screen->setQuantity("0");
  screen->setReason("  muestra para cliente ");
  loop.run(screen->submit());
  EXPECT_EQ(screen->state().success, "Consumo registrado: " + name);
  Json delivered = consumptions();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["note"], "muestra para cliente");
  EXPECT_EQ(delivered[0]["items"][0]["quantity"], 1);
  EXPECT_EQ(loop.run(offlineDb.countPendingActions()), 0);
  // The banner lasts 3000 ms: still there at 2999, gone one millisecond later.
  loop.advance(2999ms);
  EXPECT_NE(screen->state().success, "");
  loop.advance(1ms);
  EXPECT_EQ(screen->state().success, "");

  // Offline the search runs over the screen's own list.
  online = false;
  screen->setSearch("agua mineral");
  loop.advance(200ms);
  loop.settle();
  // Still the single request of the earlier search, so these results came from the local list.
  EXPECT_EQ(sentTo("GET", "/api/products?").size(), 1u);
  EXPECT_EQ(screen->view()["results"].size(), 2u);
}

TEST_F(ConsumptionScreen, OfflineTheListFollowsACopyThatCameAfterTheScreen) {
  // On a new PC the frame makes this screen before the sale screen has saved
  // the server's catalog; later copies must reach it without a restart.
  struct Case {
    const char* what;
    Json firstCopy;  // what the copy held when the screen was made
    bool shownAgain;
  };
  for (const Case& c : {Case{"no copy at first, searched while shown", nullptr, false},
                        Case{"an older copy, shown again", Json::array({"prod-003", "prod-001"}), true}}) {
    SCOPED_TRACE(c.what);
    // Removes the copy left by the previous case, so that "no copy" really starts without one.
    loop.run(offlineDb.clearLocalDatabase());
    auto session = signIn("cajero");
    Json all = server.request("GET", "/api/products?branchId=br-centro", "", token).json();
    // Null saves nothing at all. Otherwise the ids in firstCopy are the ones taken out, so the
    // older copy lacks prod-003 and prod-001.
    if (!c.firstCopy.is_null()) {
      Json older = Json::array();
      for (const auto& p : all)
        if (std::find(c.firstCopy.begin(), c.firstCopy.end(), p["id"]) == c.firstCopy.end()) older.push_back(p);
      loop.run(offlineDb.saveBranchCatalog("br-centro", older, Json::array()));
    }
    ConsumptionPresenter screen(ConsumptionPresenterDeps{bridge, loop.executor(), session, apiCall(), offlineDb, actions,
                                                         [this] { return online; }, log});
    screen.setActive(true);
    loop.settle();
    // The screen has already done its first load, so what it holds now is out of date.
    loop.run(offlineDb.saveBranchCatalog("br-centro", all, Json::array()));  // the sale screen's save
    online = false;
    setOnline(false);
    // When not shown again, the screen gets no new activation, and the search itself has to pick
    // up the newer copy.
    if (c.shownAgain) {
      screen.setActive(false);
      screen.setActive(true);
      loop.settle();
    }
    screen.setSearch("agua mineral sin");
    loop.advance(200ms);
    loop.settle();
    ASSERT_EQ(screen.view()["results"].size(), 1u);
    EXPECT_EQ(screen.view()["results"][0]["name"], "Agua mineral sin gas 1,6 L");
    // prod-001 was absent from both first copies, so finding it by barcode while offline proves
    // that the scan uses the newer copy too.
    loop.run(screen.scanned("7800001200019"));
    ASSERT_TRUE(screen.state().selected.has_value());
    EXPECT_EQ(screen.state().selected->id, "prod-001");
    // The next case opens its screen online again.
    online = true;
    setOnline(true);
  }
}

TEST_F(ConsumptionScreen, TheBannerFollowsTheServersAnswer) {
  struct Case {
    Json answer;
    std::string banner;
  };
  // Several products are given as a number. For a single one the server's name wins, and without
  // it the name chosen on the form is used.
  const std::vector<Case> cases = {
      {{{"count", 3}}, "Consumo registrado (3 productos)"},
      {{{"count", 1}, {"productName", "Bebida Cola (servidor)"}}, "Consumo registrado: Bebida Cola (servidor)"},
      {{{"count", 1}}, "Consumo registrado: Bebida Cola 1,5 L"},
  };
  auto screen = open();
  for (const auto& c : cases) {
    loop.run(screen->scanned("7800001200019"));
    // The fault holds for one request, so each round's submit gets its own answer. The scan before
    // it is needed because success clears the form.
    server.addFault({{"method", "POST"}, {"path", "/api/stock/consumption"}, {"status", 201}, {"body", c.answer}, {"count", 1}});
    loop.run(screen->submit());
    EXPECT_EQ(screen->state().success, c.banner) << c.answer.dump();
  }
}

// A queue whose database refuses every write.
struct UnwritableStore : offline::SyncStore {
  using SyncStore::SyncStore;
  // The co_return after the throw makes this a coroutine, so the error reaches whoever awaits the
  // task instead of leaving the call itself.
  Task<void> queueStockAction(Json) override {
    throw offline::OfflineDbError("disco lleno");
    co_return;
  }
};

TEST_F(ConsumptionScreen, AQueueThatCannotBeWrittenRecordsNothingAndKeepsTheForm) {
  auto session = signIn("cajero");
  loop.run(offlineDb.saveBranchCatalog("br-centro", server.request("GET", "/api/products?branchId=br-centro", "", token).json(),
                                       Json::array()));
  UnwritableStore unwritable{offlineDb};
  // Both this outbox and the screen below are told they are offline for good, so submit has to
  // take the path that writes to the queue. The unchanged stock of 36 then shows that the local
  // copy is not lowered when that write fails.
  offline::StockActionOutbox refusing{offline::OutboxDeps{unwritable, offline::makeSyncApi(api), [] { return false; }, nullptr}};
  ConsumptionPresenter screen(ConsumptionPresenterDeps{bridge, loop.executor(), session, apiCall(), offlineDb, refusing,
                                                       [] { return false; }, log});
  screen.setActive(true);
  loop.settle();
  loop.run(screen.scanned("7800001200019"));
  screen.setQuantity("2");
  loop.run(screen.submit());
  EXPECT_EQ(screen.state().error, "No se pudo guardar el consumo propio.");
  EXPECT_EQ(screen.state().success, "");
  EXPECT_EQ(screen.view()["form"]["quantity"], "2");
  EXPECT_EQ(cachedStock("prod-001"), 36) << "nothing left the local stock";
  EXPECT_TRUE(sentTo("POST", "/api/stock").empty());
}

TEST_F(ConsumptionScreen, RefusalsKeepTheFormAndSendNothing) {
  // prod-002 is left out of the cached catalog: only the server knows its code.
  auto screen = open(Json::array({"prod-002"}));

  // A scan this short is ignored without an error, while the four characters entered next are
  // looked up and reported as unknown.
  loop.run(screen->scanned("780"));
  EXPECT_EQ(screen->state().error, "") << "three characters are not a code";
  loop.run(screen->searchEnter("0000"));
  EXPECT_EQ(screen->state().error, "Código no encontrado: 0000");

  // The local copy misses, so the scan goes on to the server. Success also clears the error left
  // by the previous code.
  loop.run(screen->scanned("7800001200026"));
  ASSERT_TRUE(screen->state().selected.has_value());
  EXPECT_EQ(screen->state().selected->id, "prod-002") << "found by the server's barcode lookup";
  EXPECT_EQ(screen->state().error, "");
  // cachedStock gives -1 for a missing product, so a negative value means that the server's answer
  // was not added to the copy.
  EXPECT_LT(cachedStock("prod-002"), 0) << "the cached catalog is not written";

  // No stock: refused before anything is sent.
  loop.run(screen->scanned("7800001200132"));
  loop.run(screen->submit());
  EXPECT_EQ(screen->state().error, "Stock insuficiente: Leche cultivada 1 L");

  // A 4xx from the server: its message, nothing stored, the form as it was.
  loop.run(screen->scanned("7800001200019"));
  screen->setQuantity("3");
  // A 400 is final: unlike a consumption made offline, it is not kept for a later replay, and so
  // the queue stays empty.
  server.addFault({{"method", "POST"}, {"path", "/api/stock/consumption"}, {"status", 400}, {"count", 1}});
  loop.run(screen->submit());
  EXPECT_EQ(screen->state().error, "Falla simulada por el servidor de desarrollo.");
  EXPECT_EQ(screen->view()["form"]["quantity"], "3");
  EXPECT_EQ(cachedStock("prod-001"), 36);
  EXPECT_EQ(loop.run(offlineDb.countPendingActions()), 0);
  EXPECT_TRUE(consumptions().empty());
}

TEST_F(ConsumptionScreen, QuantitiesPastAnyRecordAreRefusedThroughTheBridgeAndNothingIsRecorded) {
  auto screen = open();
  ConsumptionPresenter::registerIntents(table, bridge);
  // Run both ways because online the quantity would be posted and offline it would be queued; the
  // refusal has to stop either one.
  for (const bool onlineNow : {true, false}) {
    online = onlineNow;
    setOnline(onlineNow);
    for (const auto& typed : testing::outOfRangeTexts()) {
      // Cut to 24 characters so that the text of four hundred nines does not fill the trace.
      SCOPED_TRACE(typed.substr(0, 24) + (onlineNow ? " online" : " offline"));
      intent("consumption.scan", {{"code", "7800001200019"}});
      ASSERT_TRUE(screen->state().selected.has_value());
      intent("consumption.setQuantity", {{"text", typed}});
      // The command itself succeeds. The refusal is reported through the screen's error, not
      // through the bridge reply.
      EXPECT_EQ(intent("consumption.submit")["ok"], true);
      EXPECT_EQ(screen->state().error, "Error al registrar consumo");
      EXPECT_EQ(screen->view()["form"]["quantity"], typed) << "the form keeps what was typed";
    }
  }
  EXPECT_TRUE(sentTo("POST", "/api/stock/consumption").empty());
  EXPECT_EQ(loop.run(offlineDb.countPendingActions()), 0) << "nothing queued either";
  EXPECT_EQ(cachedStock("prod-001"), 36);
}

// The product list answered past the catalog's own limit (a broken server or
// proxy): the screen keeps answering while it streams, reading stops at the
// limit, and the search falls back to the local copy as for any failure.
TEST_F(ConsumptionScreen, AnOversizedCatalogIsRefusedWhileTheScreenKeepsAnswering) {
  auto screen = open();
  ConsumptionPresenter::registerIntents(table, bridge);
  // 512 shifted left by 20 is 536870912 bytes, or 512 MiB. The pause between chunks keeps the
  // answer streaming while the test goes on.
  const std::int64_t offered = std::int64_t{512} << 20;
  server.addFault({{"method", "GET"}, {"path", "/api/products"}, {"oversizeBytes", offered}, {"chunkPauseMs", 1}, {"count", 1}});
  // Not settled, since that would wait for the server call whose progress the test wants to
  // observe.
  intent("consumption.setSearch", {{"text", "bebida"}}, false);
  // Lets the 200 ms typing delay pass, so the request is under way before the scan below.
  loop.advance(200ms);
  ASSERT_EQ(sentTo("GET", "/api/products?").size(), 1u);
  // The scan is answered from the local copy while the search is still open.
  EXPECT_EQ(intent("consumption.scan", {{"code", "7800001200019"}}, false)["ok"], true);
  ASSERT_TRUE(screen->state().selected.has_value());
  EXPECT_EQ(screen->state().selected->name, "Bebida Cola 1,5 L");
  EXPECT_TRUE(screen->state().results.empty()) << "the oversized answer is still streaming";

  ASSERT_TRUE(loop.runUntil([&] { return !screen->state().results.empty(); }, 60000ms));
  EXPECT_EQ(screen->state().results[0].name.rfind("Bebida", 0), 0u) << "found in the local copy";
  EXPECT_EQ(screen->state().error, "");
  loop.settle();
  const std::int64_t served = server.devView("faults")["faults"][0]["bytesServed"].get<std::int64_t>();
  // The count is the server's, and may run ahead of what the client has read, so 16 MiB are
  // allowed above the limit. That sum must stay far below the amount offered for the check to mean
  // anything.
  EXPECT_LE(served, static_cast<std::int64_t>(core::kCatalogAnswerBytes) + (std::int64_t{16} << 20))
      << "reading stopped at the limit instead of taking all " << offered << " bytes";
}

TEST_F(ConsumptionScreen, ARefusalWithoutAServerMessageShowsTheScreensOwnText) {
  // Neither is retryable, so nothing is queued: a failure that is no ApiError,
  // and a refusal (4xx) without a message.
  const std::vector<std::function<void()>> failures{[] { throw std::runtime_error("respuesta ilegible"); },
                                                    [] { throw core::ApiError("", 422); }};
  for (size_t f = 0; f < failures.size(); ++f) {
    offline::SyncApi refusing = offline::makeSyncApi(api);
    // Only the posting call is replaced; the rest of the sync API stays real. The co_return is not
    // reached but makes the lambda a coroutine, so the failure arrives when the task is awaited.
    refusing.postConsumption = [&](Json) -> Task<Json> {
      failures[f]();
      co_return Json();
    };
    // Declared before the screen, which refers to it and is therefore destroyed first.
    offline::StockActionOutbox outbox{offline::OutboxDeps{store, refusing, [this] { return online; }, nullptr}};
    // Opening saves the server's catalog again, so each round starts from a stock of 36.
    auto screen = open(Json::array(), &outbox);
    loop.run(screen->scanned("7800001200019"));
    screen->setQuantity("2");
    loop.run(screen->submit());
    EXPECT_EQ(screen->state().error, "Error al registrar consumo") << "failure " << f;
    EXPECT_EQ(screen->state().success, "") << "failure " << f;
    EXPECT_EQ(screen->view()["form"]["quantity"], "2") << "the form stays as it was";
    EXPECT_FALSE(screen->state().saving);
    EXPECT_EQ(cachedStock("prod-001"), 36) << "nothing left the local stock";
    EXPECT_EQ(loop.run(offlineDb.countPendingActions()), 0) << "nothing queued";
  }
  EXPECT_TRUE(consumptions().empty());
}

}  // namespace
}  // namespace tallix::backoffice
