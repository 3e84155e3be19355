// Every write the till makes, against the real devserver, when the server
// registers it and the connection then dies without an answer: a write that
// carries its own client id may go again (the server keeps one), any other
// goes out once and fails as a request without an answer (status 0), so the
// cashier checks before trying again. In the browser and in the desktop
// shell, whose second attempt runs through its native client.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backoffice/online_orders_api.h"
#include "backoffice/returns.h"
#include "services/api_client.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "services/token_store.h"
#include "devserver/devserver_process.h"
#include "offline/sync_ports.h"
#include "runtime/clock.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::backoffice {
namespace {

using tallix::testing::DevServerProcess;

// Runs a table of writes one at a time, each against its own Till: a devserver, an event loop and
// an API client. Each row of `writes` says how to prepare, send and check one write.
// `lostAnswerOnce` prepares it, sets two fault rules, sends it, then looks at what the server
// holds, how many more requests arrived and which error came out. Members of Till are built in the
// order declared, so the server and everything `api` refers to must stand above it.
struct Till {
  explicit Till(bool desktop) : desktop(desktop) {}
  bool desktop;
  DevServerProcess server;
  tallix::testing::TestLoop loop;
  Worker db{"db"};
  HttpClient http;
  HttpClient nativeHttp;  // the shell's own client
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open({}, db.executor());
  core::DiagnosticLog log{{*prefs, false, nullptr, nullptr, nullptr}};
  core::TokenStore tokens{{*prefs, false, nullptr, db.executor(), loop.executor()}};
  int nativeCalls = 0;
  // The callback captures `this`, so a Till has to stay where it was built. It is handed over in
  // both modes; only `desktop` differs.
  core::ApiClient api{{http, *prefs, log, tokens, desktop,
                       [this](Json request) -> Task<Json> {
                         ++nativeCalls;
                         HttpRequest r;
                         r.method = request["method"].get<std::string>();
                         r.url = request["url"].get<std::string>();
                         for (const auto& [k, v] : request["headers"].items()) r.headers.emplace_back(k, v.get<std::string>());
                         // A missing or null body is skipped, because `get<std::string>` would
                         // throw on it.
                         if (request["body"].is_string()) r.body = request["body"].get<std::string>();
                         auto task = nativeHttp.send(std::move(r));
                         auto resp = co_await std::move(task);
                         co_return Json{{"status", resp.status}, {"body", resp.body}};
                       },
                       server.baseUrl(), server.baseUrl(), "tallix-pos.vercel.app", std::chrono::milliseconds(60000)}};

  core::ApiCall call() {
    return [this](std::string path, core::ApiOptions options) { return api.apiRequest(std::move(path), std::move(options)); };
  }
  // Posts straight to the server, past `api`, so seeding never touches the client under test. A
  // refused sale is reported but the body is still returned, since EXPECT does not stop the case.
  Json sell(const Json& items) {
    // Static, so ids stay distinct across Tills in one process: three rows seed a sale, which
    // gives seed-1-b to seed-3-b in a browser run.
    static int made = 0;
    Json body{{"clientSaleId", "seed-" + std::to_string(++made) + (desktop ? "-d" : "-b")},
              {"branchId", "br-centro"},
              {"registerId", "reg-centro-1"},
              {"paymentMethod", "efectivo"},
              {"items", items},
              {"createdAt", formatIsoUtc(Clock::wallNowMs())}};
    auto res = server.post("/api/sales", body, server.signIn("cajero"));
    EXPECT_EQ(res.status, 201) << res.body;
    return res.json();
  }
  // Reads the sale afresh, because the copy `sell` returned predates the return or void. An
  // unlisted id gives a null Json, on which `contains("voidedAt")` is false.
  Json sale(const std::string& id) {
    auto token = server.signIn("cajero");
    auto list = server.request("GET", "/api/sales?branchId=br-centro", "", token).json();
    for (const auto& s : list)
      if (s["id"] == id) return s;
    return Json();
  }
  // A line without a returned quantity counts as 0, while -1 means the product is not on the sale
  // at all.
  double returned(const Json& sale, const std::string& productId) {
    for (const auto& i : sale["items"])
      if (i["productId"] == productId) return i.value("returnedQuantity", 0.0);
    return -1;
  }
};

// One row of the table. When `prepare` is set, its answer is used as the path even if `path` is
// filled, as in the two return rows. With a null `holdsOne`, the case rests on the request count
// and the error.
struct Write {
  const char* what;
  const char* method;
  std::string path;  // of the fault; filled by `prepare` when it depends on a record
  bool repeatable;   // carries its own client id
  // Makes what the write needs and answers its path when `path` is empty.
  std::function<std::string(Till&)> prepare;
  std::function<Task<void>(Till&)> send;
  // What the server holds afterwards: exactly one of it.
  std::function<void(Till&)> holdsOne;
};

std::vector<Write> writes() {
  // Static, so the lambdas reach it without a capture. `prepare` must fill it before `send` and
  // `holdsOne` read it, and cases must not overlap.
  static Json seeded;  // the sale a return or void acts on, per case
  return {
      {"sale", "POST", "/api/sales", true, nullptr,
       [](Till& t) -> Task<void> {
         Json sale{{"clientSaleId", "lost-sale"},        {"client", "desktop"},
                   {"branchId", "br-centro"},            {"registerId", "reg-centro-1"},
                   {"paymentMethod", "efectivo"},        {"items", Json::array({{{"productId", "prod-001"}, {"quantity", 1}}})},
                   {"createdAt", formatIsoUtc(Clock::wallNowMs())}};
         auto sync = offline::makeSyncApi(t.api);  // its functions are coroutines: kept while they run
         auto post = sync.postSale(std::move(sale));
         co_await std::move(post);
       },
       [](Till& t) {
         auto sales = t.server.devView("sales?clientSaleId=lost-sale")["sales"];
         // ASSERT leaves only this lambda, so the request count is still checked by the caller.
         ASSERT_EQ(sales.size(), 1u);
         // Stock starts at 36, so one sale of 1 leaves 35; a second registered sale would leave
         // 34.
         EXPECT_EQ(t.server.stockOf("br-centro", "prod-001"), 35);
       }},
      {"stock action (own consumption)", "POST", "/api/stock/consumption", true, nullptr,
       [](Till& t) -> Task<void> {
         Json body{{"branchId", "br-centro"},
                   {"motive", "other"},
                   {"items", Json::array({{{"productId", "prod-001"}, {"quantity", 2}}})},
                   {"clientActionId", "lost-action"},
                   {"createdAt", formatIsoUtc(Clock::wallNowMs())}};
         auto sync = offline::makeSyncApi(t.api);
         auto post = sync.postConsumption(std::move(body));
         co_await std::move(post);
       },
       [](Till& t) {
         EXPECT_EQ(t.server.devView("consumptions?clientActionId=lost-action")["consumptions"].size(), 1u);
         EXPECT_EQ(t.server.stockOf("br-centro", "prod-001"), 34);
       }},
      {"return", "POST", "/api/returns", false,
       [](Till& t) {
         seeded = t.sell(Json::array({{{"productId", "prod-001"}, {"quantity", 5}}}));
         return std::string("/api/returns");
       },
       [](Till& t) -> Task<void> {
         auto post = postReturn(t.call(), seeded["id"].get<std::string>(), {{"prod-001", 2}});
         co_await std::move(post);
       },
       [](Till& t) {
         EXPECT_EQ(t.returned(t.sale(seeded["id"].get<std::string>()), "prod-001"), 2);
         // This is 33. Registered twice, the return would give 35 here and 4 returned units above.
         EXPECT_EQ(t.server.stockOf("br-centro", "prod-001"), 36 - 5 + 2);
       }},
      {"multi-line return", "POST", "/api/returns", false,
       [](Till& t) {
         seeded = t.sell(Json::array({{{"productId", "prod-001"}, {"quantity", 3}}, {{"productId", "prod-002"}, {"quantity", 2}}}));
         return std::string("/api/returns");
       },
       [](Till& t) -> Task<void> {
         auto post = postReturn(t.call(), seeded["id"].get<std::string>(), {{"prod-001", 1}, {"prod-002", 2}});
         co_await std::move(post);
       },
       [](Till& t) {
         const Json sale = t.sale(seeded["id"].get<std::string>());
         // Both lines travel in a single request: 1 of 3 units and 2 of 2 come back together.
         EXPECT_EQ(t.returned(sale, "prod-001"), 1);
         EXPECT_EQ(t.returned(sale, "prod-002"), 2);
       }},
      {"void", "POST", "", false,
       [](Till& t) {
         seeded = t.sell(Json::array({{{"productId", "prod-001"}, {"quantity", 4}}}));
         // The path contains the id of the sale just made, so the row cannot name it in advance.
         return "/api/sales/" + seeded["id"].get<std::string>() + "/void";
       },
       [](Till& t) -> Task<void> {
         auto post = voidSale(t.call(), seeded["id"].get<std::string>());
         co_await std::move(post);
       },
       [](Till& t) {
         EXPECT_TRUE(t.sale(seeded["id"].get<std::string>()).contains("voidedAt"));
         // Selling 4 took the stock from 36 to 32, and the void puts the 4 back once; twice would
         // show 40.
         EXPECT_EQ(t.server.stockOf("br-centro", "prod-001"), 36);
       }},
      {"cash expense", "POST", "/api/cash-expenses", false, nullptr,
       [](Till& t) -> Task<void> {
         core::ApiOptions o;
         o.method = "POST";
         o.body = Json{{"branchId", "br-centro"}, {"registerId", nullptr}, {"amount", 4000}, {"reason", "Uber"}}.dump();
         auto post = t.api.apiRequest("/api/cash-expenses", std::move(o));
         co_await std::move(post);
       },
       [](Till& t) {
         EXPECT_EQ(t.server.devView("notifications")["notifications"].size(), 1u);
         // The wide date range takes in whatever day the test runs on.
         auto list = t.server.request("GET", "/api/cash-expenses?branchId=br-centro&from=2000-01-01&to=2100-01-01", "",
                                      t.server.signIn("cajero"))
                         .json();
         EXPECT_EQ(list.size(), 1u);
       }},
      {"online-order change", "PATCH", "/api/online-store/orders/ord-1001", false, nullptr,
       [](Till& t) -> Task<void> {
         auto patch = changeOnlineOrder(t.api, "ord-1001", Json{{"status", "preparing"}});
         co_await std::move(patch);
       },
       nullptr},
      {"branch choice", "POST", "/api/auth/select-branch", false, nullptr,
       [](Till& t) -> Task<void> {
         auto choose = t.api.selectBranch("br-centro");
         co_await std::move(choose);
       },
       nullptr},
      {"sign-in", "POST", "/api/auth/login", false, nullptr,
       [](Till& t) -> Task<void> {
         auto in = t.api.signIn("cajero", tallix::testing::kDemoPassword);
         co_await std::move(in);
       },
       nullptr},
      {"logout", "POST", "/api/auth/logout", false, nullptr,
       [](Till& t) -> Task<void> {
         auto out = t.api.signOut();
         co_await std::move(out);
       },
       nullptr},
  };
}

void lostAnswerOnce(bool desktop) {
  for (const auto& w : writes()) {
    SCOPED_TRACE(std::string(w.what) + (desktop ? " (desktop shell)" : " (browser)"));
    // A new Till per case means a new devserver, which is why the stock checks can count from 36
    // each time.
    Till t(desktop);
    t.loop.run(t.tokens.saveToken(t.server.signIn("cajero")));
    // Has to come before the faults are set: for a void, the path they match on exists only once
    // the sale is made.
    const std::string path = w.prepare ? w.prepare(t) : w.path;
    // A connection already open, as at the counter: libcurl would reuse it.
    t.loop.run(t.api.apiRequest("/api/auth/me"));
    // The two rules share a method and path. This one takes the first request and is then used up
    // by its count of 1, so a repeat falls to the unlimited rule below and shows up in its hits.
    t.server.addFault({{"method", w.method}, {"path", path}, {"dropAfterCommit", true}, {"count", 1}});
    const auto later = t.server.addFault({{"method", w.method}, {"path", path}});  // counts what comes after

    // Kept instead of checked at once, so the server's records are examined whether or not the
    // write threw.
    std::exception_ptr failure;
    try {
      t.loop.run(w.send(t));
    } catch (...) {
      failure = std::current_exception();
    }

    // Stays -1 when the rule is not in the answer, so a missing rule cannot pass for zero later
    // requests.
    int again = -1;
    const Json faults = t.server.devView("faults");
    for (const auto& rule : faults["faults"])
      if (rule["id"] == later) again = rule["hits"].get<int>();
    if (w.holdsOne) w.holdsOne(t);
    if (w.repeatable) {
      // Allows the first attempt plus at most one repeat. An error is not examined for these
      // writes.
      EXPECT_LE(again, 1);
      continue;
    }
    EXPECT_EQ(again, 0) << "sent again after the server had registered it";
    // Catches a second attempt through the native client even if it never reached the server.
    EXPECT_EQ(t.nativeCalls, 0);
    if (std::string(w.what) == "logout") {
      EXPECT_FALSE(failure) << "signing out never fails";
      continue;
    }
    // Stops here when nothing was thrown, because rethrowing a null exception_ptr is undefined
    // behaviour.
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const core::ApiError& e) {
      EXPECT_EQ(e.status, 0);
      // The message names the address the client was given, so the expected text is built from the
      // devserver's.
      EXPECT_EQ(std::string(e.what()),
                "No se pudo conectar con Tallix (" + t.server.baseUrl() + "). Revisa internet o actualiza la app.");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an ApiError: " << e.what();
    }
  }
}

TEST(LostAnswer, AWriteWithoutItsOwnIdGoesOutOnceInTheBrowser) { lostAnswerOnce(false); }
// Same table with `desktop` set, where the native callback is the route a forbidden second attempt
// would take.
TEST(LostAnswer, AWriteWithoutItsOwnIdGoesOutOnceInTheDesktopShell) { lostAnswerOnce(true); }

}  // namespace
}  // namespace tallix::backoffice
