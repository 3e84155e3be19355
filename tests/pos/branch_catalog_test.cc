/*
 * Checks how a branch's catalog is loaded from the server, saved as a local copy, read back when
 * the server fails and searched by scanned code. Requests go to a fake that answers by exact path,
 * while the copy goes through a real OfflineDb on a worker thread. Tests drive both through one
 * loop: run() waits for a task, start() leaves it pending so that another can overlap it, and
 * settle() lets background writes finish before the copy is inspected.
 */
#include <gtest/gtest.h>

#include "services/api_error.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/offline_db.h"
#include "pos/branch_catalog.h"
#include "support/test_loop.h"

namespace tallix::pos {
namespace {

using testing::TestLoop;

// Answers by path; a path without an answer fails like a dropped connection.
struct FakeServer {
  // Keyed by the full path with its query, so a request encoded differently finds no answer and
  // fails.
  std::map<std::string, std::function<std::optional<Json>()>> answers;
  std::vector<std::string> paths;
  ApiGet get() {
    return [this](std::string path) -> Task<std::optional<Json>> {
      // Recorded before the lookup, so failed requests count in paths too.
      paths.push_back(path);
      auto it = answers.find(path);
      // The text matters: the fallback test expects it in the logged warning.
      if (it == answers.end()) throw core::ApiError("No se pudo conectar con el servidor", 0);
      co_return it->second();
    };
  }
};

const char* kProducts = "/api/products?branchId=b1";

// The members depend on one another in declaration order: the database and the preferences use the
// worker, the log uses the preferences and the store uses the database. The catalog comes last and
// is therefore destroyed first.
struct BranchCatalogTest : ::testing::Test {
  TestLoop loop;
  Worker worker{"db"};
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open("", worker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, false, nullptr, nullptr, nullptr}};
  offline::OfflineDb db{"", worker.executor()};  // in memory
  FakeServer server;
  bool online = true;
  CatalogStore store = catalogStoreOf(db);
  std::unique_ptr<BranchCatalog> catalog;

  // The first product carries a field named extra and the second has no barcode; the tests on the
  // raw copy and on scanned codes build on this.
  void SetUp() override {
    server.answers[kProducts] = [] {
      return Json::parse(R"([{"id":"p1","name":"Pan","barcode":"7801","extra":1},{"id":"p2","name":"Leche"}])");
    };
    server.answers["/api/categories"] = [] { return Json::parse(R"([{"id":"c1","name":"Panadería"}])"); };
  }
  // The online flag is read through a lambda at each call, so a test can change it after this.
  // Tests that replace a store function do so before calling it.
  BranchCatalog& make() {
    catalog = std::make_unique<BranchCatalog>(
        loop.executor(), BranchCatalog::Deps{server.get(), store, log, [this] { return online; }});
    return *catalog;
  }
  std::vector<std::string> messages(const std::string& level) {
    std::vector<std::string> out;
    for (const auto& e : log.entries())
      if (e.level == level && e.category == "pos") out.push_back(e.message);
    return out;
  }
  // Reads the database directly, not through store, so it shows what was really written.
  std::optional<Json> copy(const std::string& branch = "b1") { return loop.run(db.loadBranchCatalog(branch)); }
};

TEST_F(BranchCatalogTest, LoadsFromTheServerAndWritesTheLocalCopy) {
  auto& c = make();
  EXPECT_TRUE(loop.run(c.loadCatalog("b1")));
  EXPECT_FALSE(c.fromCache());
  EXPECT_EQ(c.products().size(), 2u);
  EXPECT_EQ(c.categories().at(0).name, "Panadería");
  // loadCatalog may return before the copy is written.
  loop.settle();
  auto stored = copy();
  ASSERT_TRUE(stored);
  // The copy keeps the server's JSON whole, with fields beyond those the catalog tests read.
  EXPECT_EQ((*stored)["products"][0]["extra"], 1);
  EXPECT_EQ((*stored)["categories"][0]["id"], "c1");
  // search gives positions in products(), not ids: Leche is at index 1.
  EXPECT_EQ(c.search("lec", std::nullopt), (std::vector<size_t>{1}));
}

TEST_F(BranchCatalogTest, FallsBackToTheLocalCopyWhenEitherRequestFails) {
  loop.run(db.saveBranchCatalog("b1", Json::parse(R"([{"id":"old","name":"Viejo"}])"), Json::array()));
  struct Case {
    const char* drop;
    std::function<std::optional<Json>()> answer;
    const char* logged;
  } cases[] = {
      {kProducts, nullptr, "Catálogo remoto falló: No se pudo conectar con el servidor"},
      {"/api/categories", nullptr, "Catálogo remoto falló: No se pudo conectar con el servidor"},
      {kProducts, [] { return Json::parse(R"({"error":"x"})"); }, "Catálogo remoto falló: Respuesta inesperada del servidor"},
  };
  for (const auto& k : cases) {
    // Puts back the answers that the previous case erased or replaced.
    SetUp();
    if (k.answer) server.answers[k.drop] = k.answer;
    else server.answers.erase(k.drop);
    log.clearLogs();
    auto& c = make();
    EXPECT_TRUE(loop.run(c.loadCatalog("b1"))) << k.logged;
    EXPECT_TRUE(c.fromCache());
    ASSERT_EQ(c.products().size(), 1u);
    EXPECT_EQ(c.products()[0].id, "old");
    EXPECT_EQ(messages("warn"), std::vector<std::string>{k.logged});
  }
  loop.settle();
  EXPECT_EQ((*copy())["products"][0]["id"], "old");  // the fallback never overwrote the copy
}

TEST_F(BranchCatalogTest, NoCatalogWithoutServerOrCopy) {
  server.answers.erase(kProducts);
  auto& c = make();
  EXPECT_FALSE(loop.run(c.loadCatalog("b1")));
  EXPECT_FALSE(c.loaded());
}

TEST_F(BranchCatalogTest, AFailedCopyWriteIsOnlyLogged) {
  // The co_return is never reached, but it makes the lambda a coroutine, so the error appears when
  // the task is awaited and not at the call.
  store.save = [](std::string, Json, Json) -> Task<void> {
    throw offline::OfflineDbError("disco lleno");
    co_return;
  };
  auto& c = make();
  EXPECT_TRUE(loop.run(c.loadCatalog("b1")));
  loop.settle();
  EXPECT_EQ(messages("warn"), std::vector<std::string>{"No se pudo cachear catálogo: disco lleno"});
  EXPECT_EQ(c.products().size(), 2u);
}

TEST_F(BranchCatalogTest, ScannedCodes) {
  const std::string lookup = "/api/products?branchId=b1&barcode=";
  server.answers[lookup + "999"] = [] { return Json::parse(R"({"id":"p9","name":"Nuevo","barcode":"999"})"); };
  // This is the p2 already loaded, now with a barcode, so the answer must replace the entry at
  // index 1 and not add another.
  server.answers[lookup + "555"] = [] { return Json::parse(R"({"id":"p2","name":"Leche","barcode":"555"})"); };
  server.answers[lookup + "777"] = [] { return Json::parse(R"({"name":"sin id"})"); };
  auto& c = make();
  ASSERT_TRUE(loop.run(c.loadCatalog("b1")));

  const auto requests = server.paths.size();
  // The leading blank is dropped before the code is compared.
  auto local = loop.run(c.resolveScannedCode(" 7801"));
  ASSERT_TRUE(local.product);
  EXPECT_EQ(local.product->id, "p1");
  EXPECT_FALSE(local.message);
  EXPECT_EQ(server.paths.size(), requests);  // no lookup for a known code

  auto added = loop.run(c.resolveScannedCode("999"));
  ASSERT_TRUE(added.product);
  EXPECT_EQ(c.products().back().id, "p9");
  auto replaced = loop.run(c.resolveScannedCode("555"));
  ASSERT_TRUE(replaced.product);
  // Two loaded products plus p9 make three; the new p2 took the place of the old one.
  EXPECT_EQ(c.products().size(), 3u);
  EXPECT_EQ(c.products()[1].barcode, "555");
  loop.settle();
  // Products found by a lookup go into the copy as well, and the categories already there stay.
  EXPECT_EQ((*copy())["products"].size(), 3u);
  EXPECT_EQ((*copy())["categories"][0]["id"], "c1");

  for (const char* code : {"777", "404"}) {  // no id, failed lookup
    auto r = loop.run(c.resolveScannedCode(code));
    EXPECT_FALSE(r.product);
    EXPECT_EQ(r.message, std::string("Código no encontrado: ") + code);
  }
  online = false;
  auto before = server.paths.size();
  // Offline, an unknown code is answered as not found without trying a request.
  auto offline = loop.run(c.resolveScannedCode("999x"));
  EXPECT_EQ(offline.message, std::string("Código no encontrado: 999x"));
  EXPECT_EQ(server.paths.size(), before);
}

TEST_F(BranchCatalogTest, ACodeScannedWhileTheCopyLoadsIsFoundInIt) {
  Json products = Json::array();
  for (int i = 0; i < 9000; ++i)  // read in more than one slice
    products.push_back({{"id", "p" + std::to_string(i)}, {"name", "P " + std::to_string(i)},
                        {"barcode", std::to_string(780000 + i)}});
  loop.run(db.saveBranchCatalog("b1", products, Json::array({{{"id", "c1"}, {"name", "Panadería"}}})));
  online = false;
  auto& c = make();
  // Left pending, so the scan below overlaps the load. With online false the server cannot supply
  // the product.
  auto load = loop.start(c.loadCopy("b1"));
  // Code 788999 is 780000 + 8999, so it belongs to the last product, the one a partial read would
  // most likely miss.
  auto scan = loop.run(c.resolveScannedCode("788999"));
  ASSERT_TRUE(scan.product);
  EXPECT_EQ(scan.product->id, "p8999");
  ASSERT_TRUE(loop.runUntil([&] { return load->done; }));
  EXPECT_TRUE(load->value.value_or(false));
  EXPECT_TRUE(c.fromCache());
  EXPECT_EQ(c.products().size(), 9000u);
  EXPECT_EQ(c.products()[8999].toJson(), products[8999]);
  EXPECT_EQ(c.categories().at(0).name, "Panadería");
  EXPECT_EQ(c.search("p 8999", std::nullopt), (std::vector<size_t>{8999}));
  auto missing = loop.run(c.resolveScannedCode("123"));
  EXPECT_EQ(missing.message, std::string("Código no encontrado: 123"));
}

TEST_F(BranchCatalogTest, ACodeScannedBeforeTheCopyIsInIsReadByKeyAsTheCopyWouldAnswer) {
  Json products = Json::array();
  for (int i = 0; i < 3000; ++i)
    products.push_back({{"id", "p" + std::to_string(i)}, {"name", "P " + std::to_string(i)}, {"salePrice", 100 + i},
                        {"barcode", std::to_string(780000 + i)}, {"stockInBranch", i % 7}});
  // Code 780010 now belongs to p10 and p2999, and p10 must win in both ways of looking it up.
  products[2999]["barcode"] = "780010";  // a code twice: the first one counts
  products[5]["barcode"] = 780005;       // not text: no code
  loop.run(db.saveBranchCatalog("b1", products, Json::array()));
  // The copy's read is held until the scans are answered.
  Event held(loop.executor());
  // Keeps the real read, so the replacement below can wait for the event and then call it.
  auto read = store.read;
  store.read = [&held, read](std::string b, std::function<void(size_t)> begin,
                             std::function<void(Json)> take) -> Task<std::optional<Json>> {
    co_await held.wait();
    auto task = read(std::move(b), std::move(begin), std::move(take));
    co_return co_await std::move(task);
  };
  online = false;
  auto& c = make();
  auto load = loop.start(c.loadCopy("b1"));
  const std::vector<std::string> codes{"782998", " 780010 ", "780005", "123"};
  std::vector<BranchCatalog::ScanOutcome> early;
  // The copy's read is still blocked, so these answers have to come from the lookup by key. The
  // check after the loop confirms that the load had not finished.
  for (const auto& code : codes) early.push_back(loop.run(c.resolveScannedCode(code)));
  EXPECT_FALSE(load->done);
  held.set();
  ASSERT_TRUE(loop.runUntil([&] { return load->done; }));
  ASSERT_TRUE(load->value.value_or(false));
  ASSERT_EQ(c.products().size(), 3000u);
  for (size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(codes[i]);
    auto late = loop.run(c.resolveScannedCode(codes[i]));
    ASSERT_EQ(early[i].product.has_value(), late.product.has_value());
    if (late.product) {
      // Compares whole products, price and stock included, not just the ids.
      EXPECT_EQ(early[i].product->toJson(), late.product->toJson());
    }
    EXPECT_EQ(early[i].message, late.message);
  }
  // Fixed values as well, since early and late could agree and both be wrong.
  EXPECT_EQ(early[0].product->id, "p2998");
  EXPECT_EQ(early[1].product->id, "p10");
  EXPECT_EQ(early[3].message, std::string("Código no encontrado: 123"));
}

TEST_F(BranchCatalogTest, TheServersCatalogIsNotReplacedByALateCopy) {
  loop.run(db.saveBranchCatalog("b1", Json::parse(R"([{"id":"old","name":"Viejo"}])"), Json::array()));
  auto& c = make();
  // The copy's load starts first and may end after the server's answer; whichever finishes last,
  // the server's products must remain.
  auto load = loop.start(c.loadCopy("b1"));
  EXPECT_TRUE(loop.run(c.loadCatalog("b1")));
  ASSERT_TRUE(loop.runUntil([&] { return load->done; }));
  EXPECT_FALSE(c.fromCache());
  EXPECT_EQ(c.products().at(0).id, "p1");
}

TEST_F(BranchCatalogTest, RequestsEncodeTheirParts) {
  server.answers.clear();
  // Blanks become %20 and not a plus sign, and letters such as ñ are encoded as their UTF-8 bytes.
  // The search text loses its outer blanks first.
  server.answers["/api/products?branchId=b%201%2F%C3%B1&q=caf%C3%A9%20%26%20t%C3%A9"] = [] { return Json::array({Json{{"id", "x"}}}); };
  // These fetch functions turn an answer that is no list into an empty result, whereas loadCatalog
  // treats it as a failure and uses the copy.
  server.answers["/api/products?branchId=b1"] = [] { return Json::object(); };
  // Unlike the search text, the barcode keeps its leading blank here, and its plus sign becomes
  // %2B.
  server.answers["/api/products?branchId=b1&barcode=%2012%2B3"] = [] { return Json{{"id", "z"}}; };
  server.answers["/api/categories"] = [] { return Json("nope"); };
  EXPECT_EQ(loop.run(fetchBranchProducts(server.get(), "b 1/ñ", std::string("  café & té "))).size(), 1u);
  EXPECT_TRUE(loop.run(fetchBranchProducts(server.get(), "b1", std::string("   "))).empty());  // no &q, not a list
  EXPECT_EQ(loop.run(fetchProductByBarcode(server.get(), "b1", " 12+3"))->id, "z");
  EXPECT_TRUE(loop.run(fetchCategories(server.get())).empty());
  // No answer exists for this branch, so the connection error must pass through and not become an
  // empty list.
  EXPECT_THROW(loop.run(fetchBranchProducts(server.get(), "other", std::nullopt)), core::ApiError);
}

}  // namespace
}  // namespace tallix::pos
