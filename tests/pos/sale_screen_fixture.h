/*
 * Runs the sale screen without a network, printer or real clock. The presenter from open() sends
 * its requests to answerFor(), which replies from the scripted answers, while its outboxes use the
 * fake server and a store that can be made to fail. A test can stop the work at the database, at a
 * request or at the printer, look at the screen or destroy it, and then let everything continue
 * with releaseHolds(). Members refer to ones declared above them, so their order matters.
 */
#pragma once
// The sale screen on virtual time with its real neighbours (offline database
// in memory, outboxes, draft autosave, connectivity) and a scripted server.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "services/api_error.h"
#include "services/desktop_session.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/connectivity.h"
#include "offline/offline_db.h"
#include "offline/sale_outbox.h"
#include "offline/sales_changed.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_fakes.h"
#include "pos/sale_presenter.h"
#include "support/test_loop.h"

namespace tallix::pos::testing {

using namespace std::chrono_literals;

// Entries in extra are written last and so override the basic fields of the same name.
inline Json product(const std::string& id, const std::string& name, double price, double stock, Json extra = Json::object()) {
  Json p{{"id", id}, {"name", name}, {"salePrice", price}, {"stockInBranch", stock}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

struct SaleScreenTest : ::testing::Test {
  tallix::testing::TestLoop loop;
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
  Worker worker{"db"};
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open("", worker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, false, nullptr, nullptr, nullptr}};
  offline::OfflineDb db{"", worker.executor()};
  offline::testing::FaultyStore store{db};
  offline::testing::FakeServer server{loop.executor()};
  offline::testing::LogRecorder outboxLog;
  bool online = true;
  offline::OnlineReport report{true};
  offline::Connectivity connectivity{loop.executor(), report};
  offline::SalesChanged salesChanged;
  std::unique_ptr<offline::SaleOutbox> sales;
  std::unique_ptr<offline::StockActionOutbox> actions;
  core::DesktopSession session{"br", "Sucursal Centro", "Minimarket", "Felipe González", "user", false, "cajero", {}};
  ReceiptInfo receiptInfo;
  // Read when a request is answered, not when the screen is built, so a test can change the
  // products between two loads.
  Json catalog = Json::array();
  // Answers by path; a path without one fails as a dropped connection would.
  std::map<std::string, Json> answers;
  std::vector<std::string> requests;
  std::vector<std::string> printed;
  std::shared_ptr<CashDrawer> drawer;  // none unless a test sets one
  std::unique_ptr<SalePresenter> screen;

  // Holding the screen at one step: the database worker (work asked of it
  // from then on waits), a server path, or the printer.
  std::set<std::string> heldPaths;
  std::string holdDbOnRequest, holdDbOnAnswer;
  bool holdPrint = false;
  bool held = false;  // a hold was reached
  // Shared, because a held coroutine keeps its own reference while it waits on the event.
  std::shared_ptr<Event> gate = std::make_shared<Event>(loop.executor());
  std::optional<std::promise<void>> dbHold;
  // Posts a job to the database worker that blocks it until the promise is set. Work queued
  // earlier still completes, and everything queued afterwards waits behind the job. A second call
  // while the worker is blocked only marks the hold as reached.
  void holdDb() {
    held = true;
    if (dbHold) return;
    dbHold.emplace();
    asio::post(worker.executor(), [until = dbHold->get_future().share()] { until.wait(); });
  }
  // Opens every kind of hold at once, whichever was in use. Clearing dbHold afterwards allows the
  // worker to be held again later.
  void releaseHolds() {
    if (dbHold) dbHold->set_value();
    dbHold.reset();
    gate->set();
    server.release();
  }

  void SetUp() override {
    sales = std::make_unique<offline::SaleOutbox>(offline::OutboxDeps{store, server.api(), [this] { return online; }, outboxLog.fn()});
    // Both outboxes share the store, the fake server and the online flag, so one change of the
    // flag affects sales and stock actions alike.
    actions = std::make_unique<offline::StockActionOutbox>(
        offline::OutboxDeps{store, server.api(), [this] { return online; }, outboxLog.fn()});
    answers["/api/categories"] = Json::array();
    answers["/api/pos/receipt-info"] = Json{{"businessName", "Minimarket"}, {"creditSurcharge", 0}};
    answers["/api/branches/br/my-register"] = Json{{"id", "reg-1"}, {"name", "Caja 1"}};
  }
  // The screen is destroyed while the holds are still closed, and the waiting work is let go only
  // then. Settling comes last, when nothing blocks the worker any more.
  void TearDown() override {
    screen.reset();
    releaseHolds();
    loop.settle();
  }

  // The fake server's answer to the screen's API call.
  Task<std::optional<Json>> answerFor(std::string path, core::ApiOptions options) {
    // Noted before any hold or failure, so requests counts what was asked and not what was
    // answered.
    requests.push_back(options.method + " " + path);
    if (path == holdDbOnRequest) holdDb();
    if (heldPaths.count(path)) {
      held = true;
      auto wait = gate;
      co_await wait->wait();
    }
    // Checked after the hold, so a connection lost while the request was waiting makes it fail.
    if (!online) throw core::ApiError("No se pudo conectar con el servidor", 0);
    Json answer = catalog;
    if (path != "/api/products?branchId=br") {
      auto it = answers.find(path);
      if (it == answers.end()) throw core::ApiError("No se pudo conectar con el servidor", 0);
      // A number of 400 or more in answers stands for an error status: 500 makes the request fail
      // with "Error 500" and status 500.
      if (it->second.is_number() && it->second.get<int>() >= 400)
        throw core::ApiError("Error " + it->second.dump(), it->second.get<int>());
      answer = it->second;
    }
    // Blocks the worker just before the answer is returned, so whatever the screen then reads or
    // writes because of this answer has to wait.
    if (path == holdDbOnAnswer) holdDb();
    co_return answer;
  }

  SalePresenterDeps deps() {
    offline::LiveStockDeps live;
    live.executor = loop.executor();
    live.systemOnline = [this] { return online; };
    live.fetchConfig = [](std::string) -> Task<offline::StockRealtimeConfig> { co_return offline::StockRealtimeConfig{}; };
    // Uses the same catalog as the product request, so live stock and a reload cannot disagree.
    live.fetchProducts = [this](std::string) -> Task<std::vector<CatalogProduct>> { co_return productsFromJson(catalog); };
    return SalePresenterDeps{
        bridge,
        loop.executor(),
        session,
        *prefs,
        log,
        // Not a coroutine itself: a screen gone while an answer is held frees
        // this function, and a coroutine lambda would read its captures from there.
        [this](std::string path, core::ApiOptions options) { return answerFor(std::move(path), std::move(options)); },
        [] { return std::string("device-1"); },
        store,
        *sales,
        *actions,
        [this] { return online; },
        connectivity,
        salesChanged,
        live,
        [this] { return receiptInfo; },
        [this](ReceiptInfo info) { receiptInfo = std::move(info); },
        [this](std::string text) -> Task<bool> {
          // The text is kept before the hold, so a receipt stuck at the printer is already visible
          // to the test.
          printed.push_back(std::move(text));
          if (holdPrint) {
            held = true;
            auto wait = gate;
            co_await wait->wait();
          }
          co_return true;
        },
        true,
        {},
        {},
        {},
        drawer};
  }

  // Returns only when the opening has finished and the loop is idle. A test that wants to stop in
  // the middle of opening must create the presenter itself.
  SalePresenter& open() {
    screen = std::make_unique<SalePresenter>(deps());
    loop.run(screen->opened());
    loop.settle();
    return *screen;
  }

  // Changes both the flag that is asked on demand and the report that Connectivity follows, then
  // allows a second of virtual time for the work a reconnect sets off.
  void setOnline(bool on) {
    online = on;
    report.report(on);
    loop.advance(1000ms);
    loop.settle();
  }

  const CatalogProduct& find(const std::string& id) {
    for (const auto& p : screen->catalog().products())
      if (p.id == id) return p;
    throw std::runtime_error("no product " + id);
  }
  // Null when the product is not in the cart. The pointer leads into the screen's own cart, so
  // fetch it again after a change.
  const CartLine* cartLine(const std::string& id) {
    for (const auto& l : screen->state().cart)
      if (l.productId == id) return &l;
    return nullptr;
  }
};

}  // namespace tallix::pos::testing
