// The offline database on real SQLite files.
#include <atomic>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "offline/offline_db.h"
#include "offline/offline_db_sqlite.h"
#include "runtime/path_text.h"
#include "support/json_nesting.h"
#include "support/number_shapes.h"
#include "support/test_loop.h"

namespace tallix::offline {
namespace {

using tallix::testing::TestLoop;

// The generator is seeded once per process and then advanced, so fixtures made one after another
// get different directories, and test processes running side by side are seeded apart. A shared
// name would let one fixture's destructor delete another's database.
std::filesystem::path freshDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  auto dir = std::filesystem::temp_directory_path() / ("tallix-offline-" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  return dir;
}

// The items here go into the stored record and nowhere else. The lines that lower stock are a
// separate argument of enqueueOfflineSale, which is why tests that don't care about stock pass it
// an empty array. The field order matters too: one test checks that clientSaleId is still the
// first key after a round trip.
Json sale(const std::string& id, const std::string& branch, Json items = Json::array()) {
  return Json{{"clientSaleId", id},   {"client", "desktop"}, {"branchId", branch},
              {"paymentMethod", "efectivo"}, {"items", items}, {"createdAt", "2026-01-01T00:00:00.000Z"}};
}

// With no stock the field is left out entirely, not set to null. The extra fields go in last, so
// they also override the defaults: {"name", "Nuevo"} replaces "P c" for product c.
Json product(const std::string& id, std::optional<double> stock, Json extra = Json::object()) {
  Json p{{"id", id}, {"name", "P " + id}, {"salePrice", 1000}};
  if (stock) p["stockInBranch"] = *stock;
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// Owns one database on its own directory, the worker thread that runs its SQL and the loop that
// drives its tasks. Member order matters: file is built from dir, and db needs both file and
// worker, so db must stay last. Several tests replace db with a new instance on the same file to
// imitate a restart.
struct Fixture {
  TestLoop loop;
  Worker worker{"db"};
  std::filesystem::path dir = freshDir();
  std::filesystem::path file = dir / kOfflineDbFileName;
  std::unique_ptr<OfflineDb> db = std::make_unique<OfflineDb>(file, worker.executor());
  // The database must let go of the file before the directory is removed. Otherwise db would be
  // destroyed after this body, with its files already deleted, and on Windows remove_all would
  // throw on the open file, which ends the process inside a destructor.
  ~Fixture() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  template <class T>
  T run(Task<T> t) { return loop.run(std::move(t)); }
  void run(Task<void> t) { loop.run(std::move(t)); }

  // Reads the schema through a connection of its own, so it reports what is committed in the file
  // and not what the database object believes. The result may hold more tables than the stores.
  std::vector<std::string> tables() {
    sqlite3* raw = nullptr;
    sqlite3_open(pathText(file).c_str(), &raw);
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement has to be finalized first: sqlite3_close refuses with SQLITE_BUSY while one is
    // outstanding and leaves the connection open.
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return out;
  }
  // Changes the file behind the database's back, taking several statements in one string. Run
  // before the first operation it prepares an older or newer file, which works because the
  // database opens the file on first use and not in its constructor. A failed ASSERT here returns
  // from this helper, not from the calling test.
  void rawExec(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(pathText(file).c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_close(raw);
  }
};

const std::vector<std::string> kAllStores = {"branch-catalog", "failed-actions", "failed-sales", "last-ticket",
                                             "offline-tickets", "pending-actions", "pending-sales", "pos-draft",
                                             "session"};

// Looks for missing names and accepts additional ones, because the file also holds tables that are
// not in the list, such as branch-catalog-products.
bool hasAllStores(const std::vector<std::string>& tables) {
  for (const auto& s : kAllStores)
    if (std::find(tables.begin(), tables.end(), s) == tables.end()) return false;
  return true;
}

TEST(OfflineDb, NewDatabaseHasEveryStoreAtVersion4InWalMode) {
  Fixture f;
  // Any operation would do here; it makes the database create the file and its tables before the
  // raw connection looks at them.
  EXPECT_EQ(f.run(f.db->countPendingSales()), 0);
  EXPECT_TRUE(hasAllStores(f.tables()));
  // Both the user version and WAL mode are kept in the file itself, so a second connection sees
  // what the database set.
  sqlite3* raw = nullptr;
  sqlite3_open(pathText(f.file).c_str(), &raw);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &st, nullptr);
  sqlite3_step(st);
  EXPECT_EQ(sqlite3_column_int(st, 0), 4);
  sqlite3_finalize(st);
  sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr);
  sqlite3_step(st);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

TEST(OfflineDb, UpgradeFromVersion2KeepsEveryRecordAndAddsTheNewStores) {
  Fixture f;
  // A file last opened at version 2: five stores with records.
  auto store = [](const char* name) {
    // The layout the stores share: a text key and the record as JSON text. The upgrade has to
    // accept tables that already exist in this form.
    return std::string("CREATE TABLE \"") + name + "\" (key TEXT PRIMARY KEY NOT NULL, record TEXT NOT NULL) WITHOUT ROWID;";
  };
  f.rawExec(store("pending-sales") + store("branch-catalog") + store("offline-tickets") + store("failed-sales") +
            store("session") +
            "CREATE TABLE \"branch-catalog-products\" (branchId TEXT NOT NULL, position INTEGER NOT NULL, "
            "productId TEXT, record TEXT NOT NULL, PRIMARY KEY (branchId, position)) WITHOUT ROWID;"
            "INSERT INTO \"pending-sales\" VALUES ('s1', '" + sale("s1", "b1").dump() + "');"
            "INSERT INTO \"failed-sales\" VALUES ('s0', '{\"clientSaleId\":\"s0\",\"lastError\":\"x\",\"failedAt\":\"t\"}');"
            "INSERT INTO \"offline-tickets\" VALUES ('b1', '{\"branchId\":\"b1\",\"lastTicket\":7}');"
            "INSERT INTO \"session\" VALUES ('current', '{\"key\":\"current\",\"branchId\":\"b1\",\"updatedAt\":\"t\"}');"
            "PRAGMA user_version = 2;");
  // The first operation on the file, so the upgrade from version 2 runs here, before the listing
  // is read.
  auto pending = f.run(f.db->listPendingSales());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], sale("s1", "b1"));
  EXPECT_EQ(f.run(f.db->countFailedSales()), 1);
  // The stored record also has key and updatedAt. Both are the store's own bookkeeping and are
  // taken off when the session is loaded.
  EXPECT_EQ(f.run(f.db->loadSessionRecord()), Json::parse(R"({"branchId":"b1"})"));
  EXPECT_TRUE(hasAllStores(f.tables()));
  EXPECT_EQ(f.run(f.db->loadDraft("b1")), std::nullopt);
  EXPECT_EQ(f.run(f.db->countPendingActions()), 0);
  // Offline numbers are 9000000 plus the branch's counter. The old file had lastTicket 7, so the
  // next sale is counter 8 and gets 9000008; a lost counter would give 9000001 and repeat numbers
  // already handed out.
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s2", "b1"), Json::array())), 9000008);  // counter kept
}

TEST(OfflineDb, ANewerSchemaFailsEveryOperationUntilCleared) {
  Fixture f;
  // Version 5 is one above the version 4 that a new database gets, the smallest step that must be
  // refused.
  f.rawExec("CREATE TABLE \"pending-sales\" (key TEXT PRIMARY KEY, record TEXT); PRAGMA user_version = 5;");
  EXPECT_THROW(f.run(f.db->countPendingSales()), OfflineDbError);
  EXPECT_THROW(f.run(f.db->enqueueOfflineSale(sale("s1", "b1"), Json::array())), OfflineDbError);
  EXPECT_THROW(f.run(f.db->loadBranchCatalog("b1")), OfflineDbError);
  // Clearing has to work even though the file can't be opened normally, as it is the way out of
  // this state. Numbering then starts from the beginning, which the next line checks.
  f.run(f.db->clearLocalDatabase());
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s1", "b1"), Json::array())), 9000001);
}

TEST(OfflineDb, EnqueueNumbersPerBranchAndLowersCachedStock) {
  Fixture f;
  // The products cover the different stock cases: whole, fractional, too small for the sale,
  // absent, and a bundle that names product a as a component.
  Json products = Json::array({product("a", 10), product("b", 1.5, {{"soldByWeight", true}}), product("c", 2),
                               product("d", std::nullopt), product("bundle", 4, {{"bundleItems", {{{"componentProductId", "a"}, {"quantity", 2}}}}, {"extra", {{"k", 1}}}}),
                               product("e", 3)});
  Json categories = Json::array({{{"id", "c1"}, {"name", "Bebidas"}}});
  f.run(f.db->saveBranchCatalog("b1", products, categories));
  // Moves the clock away from the time of the save, so the syncedAt checked below can only come
  // from the sale that lowered the stock.
  f.loop.advance(std::chrono::milliseconds(5000));

  // Worked through: a goes 10 - 3 = 7, b 1.5 - 0.345 = 1.155, c 2 - 5 stops at 0, and bundle 4 - 1
  // = 3. For e the second line counts alone, 3 - 1 = 2, and not 3 - 3 = 0. Product zz isn't in the
  // catalog and is passed over without failing the sale.
  Json items = Json::array({{{"productId", "a"}, {"quantity", 3}},
                            {{"productId", "b"}, {"quantity", 0.345}},
                            {{"productId", "c"}, {"quantity", 5}},
                            {{"productId", "d"}, {"quantity", 1}},
                            {{"productId", "bundle"}, {"quantity", 1}},
                            {{"productId", "e"}, {"quantity", 2}},
                            {{"productId", "e"}, {"quantity", 1}},  // a later line replaces an earlier one
                            {{"productId", "zz"}, {"quantity", 1}}});
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s1", "b1", items), items)), 9000001);
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s2", "b1"), Json::array())), 9000002);
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s3", "b2"), Json::array())), 9000001);  // no catalog there

  auto cat = f.run(f.db->loadBranchCatalog("b1")).value();
  std::map<std::string, Json> byId;
  for (const auto& p : cat["products"]) byId[p["id"]] = p;
  // Compared as text because JSON equality treats 7 and 7.0 as the same number. The bundle line
  // does not lower its component as well, or this would be 10 - 3 - 2 = 5.
  EXPECT_EQ(byId["a"]["stockInBranch"].dump(), "7");  // stays a whole number
  EXPECT_DOUBLE_EQ(byId["b"]["stockInBranch"].get<double>(), 1.5 - 0.345);
  EXPECT_EQ(byId["c"]["stockInBranch"], 0);  // never below 0
  EXPECT_EQ(byId["d"]["stockInBranch"], 0);  // absent counts as 0
  EXPECT_EQ(byId["bundle"]["stockInBranch"], 3);  // the bundle's own figure
  EXPECT_EQ(byId["e"]["stockInBranch"], 2);
  EXPECT_EQ(byId["bundle"]["extra"], Json({{"k", 1}}));  // unknown fields survive
  EXPECT_EQ(cat["syncedAt"], "2026-01-01T00:00:05.000Z");
  EXPECT_EQ(cat["categories"], categories);
  std::vector<std::string> order;
  for (const auto& p : cat["products"]) order.push_back(p["id"]);
  // The saved order is kept. Sorting by id would put bundle before c, so this would notice rows
  // coming back in index order.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "bundle", "e"}));

  auto pending = f.run(f.db->listPendingSales());
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0], sale("s1", "b1", items));  // stored exactly, nothing added
  // Comparing the objects might not notice reordered fields. A container that sorts its keys would
  // put branchId first.
  EXPECT_EQ(pending[0].begin().key(), "clientSaleId");
}

// The stock figure is read as every record reader reads it: "7" is 7, not 0.
TEST(OfflineDb, StockInAnyShapeIsLoweredAndGivenBackFromWhatItReads) {
  // Each shape gets a new fixture, so neither the clock nor an earlier sale affects the figure.
  for (const auto& s : testing::numberShapes()) {
    Fixture f;
    Json p = testing::withField(Json{{"id", "a"}, {"name", "A"}, {"salePrice", 100}}, "stockInBranch", s);
    f.run(f.db->saveBranchCatalog("b1", Json::array({p}), Json::array()));
    Json items = Json::array({{{"productId", "a"}, {"quantity", 2}}});
    f.run(f.db->enqueueOfflineSale(sale("s1", "b1", items), items));
    auto stockNow = [&] { return f.run(f.db->loadBranchCatalog("b1")).value()["products"][0]["stockInBranch"]; };
    // The sale takes 2 from the number the shape reads as and stops at 0. The add-back then starts
    // from that stored result: a reading of 7 gives 5 and then 8, while a reading of 1 gives 0 and
    // then 3, not 2.
    EXPECT_EQ(stockNow(), Json(std::max(0.0, s.reads - 2))) << s.name;
    f.run(f.db->addBackCatalogStock("b1", Json::array({{{"productId", "a"}, {"quantity", 3}}})));
    EXPECT_EQ(stockNow(), Json(std::max(0.0, s.reads - 2) + 3)) << s.name;
  }
}

TEST(OfflineDb, AFailedEnqueueLeavesNothingBehind) {
  Fixture f;
  f.run(f.db->saveBranchCatalog("b1", Json::array({product("a", 5)}), Json::array()));
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s1", "b1"), Json::array())), 9000001);
  // Make the last step (the catalog write) fail inside the transaction.
  f.rawExec("CREATE TRIGGER refuse BEFORE UPDATE ON \"branch-catalog-products\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  Json items = Json::array({{{"productId", "a"}, {"quantity", 1}}});
  EXPECT_THROW(f.run(f.db->enqueueOfflineSale(sale("s2", "b1", items), items)), OfflineDbError);
  f.rawExec("DROP TRIGGER refuse;");
  EXPECT_EQ(f.run(f.db->countPendingSales()), 1);
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"][0]["stockInBranch"], 5);
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s3", "b1"), Json::array())), 9000002);  // counter not advanced
  // A sale without its key is refused outright.
  EXPECT_THROW(f.run(f.db->enqueueOfflineSale(Json{{"branchId", "b1"}}, Json::array())), OfflineDbError);
}

// Statistics that make the branch's primary-key range look like one row and
// the product index like the whole catalog: the planner's own choice would
// read every product of the branch for each sold line.
TEST(OfflineDb, ProductRowsAreFoundThroughTheProductIndexWhateverTheStatistics) {
  Fixture f;
  Json products = Json::array();
  for (int i = 0; i < 40; ++i) products.push_back(product("p" + std::to_string(i), 10));
  f.run(f.db->saveBranchCatalog("b1", products, Json::array()));
  // ANALYZE is there to create sqlite_stat1, a reserved name that CREATE TABLE would refuse; its
  // real figures are then replaced. The numbers are the row count followed by the average rows
  // matching one, then two, leading index columns. So the product index claims 100000 matches for
  // one product, and the primary key claims 1 row per branch.
  f.rawExec("ANALYZE; DELETE FROM sqlite_stat1;"
            "INSERT INTO sqlite_stat1 VALUES ('branch-catalog-products', 'branch-catalog-products-by-id', '100000 100000 100000');"
            "INSERT INTO sqlite_stat1 SELECT 'branch-catalog-products', name, '100000 1 1' FROM sqlite_master"
            " WHERE tbl_name = 'branch-catalog-products' AND name LIKE 'sqlite_autoindex%';");

  sqlite3* raw = nullptr;
  // Opened after the statistics were written, because SQLite loads them together with the schema.
  ASSERT_EQ(sqlite3_open(pathText(f.file).c_str(), &raw), SQLITE_OK);
  // Column 3 of EXPLAIN QUERY PLAN is the readable detail, such as which index is used and on
  // which columns. A failed prepare leaves st null; EXPECT does not stop the lambda, so the loop
  // checks st before stepping.
  auto plan = [&](const std::string& statement) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, ("EXPLAIN QUERY PLAN " + statement).c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    std::string out;
    while (st && sqlite3_step(st) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "\n";
    sqlite3_finalize(st);
    return out;
  };
  // The statistics do mislead an unhinted read.
  EXPECT_EQ(plan("SELECT position, record FROM \"branch-catalog-products\" WHERE branchId = ?1 AND productId = ?2")
                .find("branch-catalog-products-by-id"),
            std::string::npos);
  // Both columns have to appear in the index search. With branchId alone the index would still
  // read every product of the branch.
  EXPECT_NE(plan(sql::kStockLookup).find("USING INDEX branch-catalog-products-by-id (branchId=? AND productId=?)"),
            std::string::npos)
      << plan(sql::kStockLookup);
  sqlite3_close(raw);

  // And the reads still find the rows under those statistics.
  auto reopened = std::make_unique<OfflineDb>(f.file, f.worker.executor());
  Json items = Json::array({{{"productId", "p7"}, {"quantity", 3}}});
  f.run(reopened->enqueueOfflineSale(sale("s1", "b1", items), items));
  f.run(reopened->addBackCatalogStock("b1", Json::array({{{"productId", "p9"}, {"quantity", 2}}})));
  auto cat = f.run(reopened->loadBranchCatalog("b1")).value();
  // The products were saved in the order p0 to p39, so the array index is the number in the id. p7
  // went 10 - 3 = 7, p9 went 10 + 2 = 12, and p8 shows that a neighbour was not touched.
  EXPECT_EQ(cat["products"][7]["stockInBranch"], 7);
  EXPECT_EQ(cat["products"][9]["stockInBranch"], 12);
  EXPECT_EQ(cat["products"][8]["stockInBranch"], 10);
}

TEST(OfflineDb, ListingsComeInKeyOrder) {
  Fixture f;
  // Chosen to tell byte order from friendlier orders: capitals come before small letters, "a-10"
  // before "a-9" because 1 is below 9, and ñ after z because its UTF-8 form starts with a byte
  // above ASCII.
  for (auto id : {"b-2", "a-9", "B-1", "ñ", "a-10", "z"}) f.run(f.db->enqueueOfflineSale(sale(id, "b1"), Json::array()));
  std::vector<std::string> ids;
  for (const auto& s : f.run(f.db->listPendingSales())) ids.push_back(s["clientSaleId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"B-1", "a-10", "a-9", "b-2", "z", "ñ"}));
  EXPECT_EQ(f.run(f.db->countPendingSales()), 6);
}

TEST(OfflineDb, SalesMoveToFailedAndBackAtomically) {
  Fixture f;
  f.run(f.db->enqueueOfflineSale(sale("s1", "b1"), Json::array()));
  // Gives failedAt a time different from the sale's own createdAt.
  f.loop.advance(std::chrono::milliseconds(2000));
  f.run(f.db->markSaleFailed("s1", "Producto sin stock"));
  // An unknown id must neither throw nor leave a failed record made of nothing but an error; the
  // size check below would count it.
  f.run(f.db->markSaleFailed("missing", "x"));  // nothing to move
  EXPECT_EQ(f.run(f.db->countPendingSales()), 0);
  auto failed = f.run(f.db->listFailedSales());
  ASSERT_EQ(failed.size(), 1u);
  auto expected = sale("s1", "b1");
  expected["failedAt"] = "2026-01-01T00:00:02.000Z";
  expected["lastError"] = "Producto sin stock";
  EXPECT_EQ(failed[0], expected);

  f.run(f.db->requeueFailedSale("s1"));
  f.run(f.db->requeueFailedSale("missing"));
  EXPECT_EQ(f.run(f.db->countFailedSales()), 0);
  // Equality with the plain sale shows that failedAt and lastError are removed again on the way
  // back, so a retried sale is the record first queued.
  EXPECT_EQ(f.run(f.db->listPendingSales()), std::vector<Json>{sale("s1", "b1")});

  f.run(f.db->markSaleFailed("s1", "x"));
  f.run(f.db->deleteFailedSale("s1"));
  // Deleting a second time is allowed and does nothing.
  f.run(f.db->deleteFailedSale("s1"));
  EXPECT_EQ(f.run(f.db->countFailedSales()), 0);
  f.run(f.db->enqueueOfflineSale(sale("s9", "b1"), Json::array()));
  f.run(f.db->removePendingSale("s9"));
  EXPECT_EQ(f.run(f.db->countPendingSales()), 0);
}

TEST(OfflineDb, StockActionsQueueFailAndRequeue) {
  Fixture f;
  auto action = [](const std::string& id) {
    return Json{{"id", id}, {"kind", "consumption"}, {"branchId", "b1"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                {"payload", {{"motive", "other"}, {"items", {{{"productId", "a"}, {"quantity", 1}}}}}}};
  };
  f.run(f.db->queueStockAction(action("z")));
  f.run(f.db->queueStockAction(action("m")));
  // z was queued first but m is listed first: the order is by id, not by arrival.
  EXPECT_EQ(f.run(f.db->listPendingActions()), (std::vector<Json>{action("m"), action("z")}));
  f.run(f.db->markActionFailed("m", "Sin permiso"));
  auto failed = f.run(f.db->listFailedActions());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["lastError"], "Sin permiso");
  EXPECT_EQ(failed[0]["failedAt"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(f.run(f.db->countPendingActions()), 1);
  f.run(f.db->requeueFailedAction("m"));
  EXPECT_EQ(f.run(f.db->listPendingActions()), (std::vector<Json>{action("m"), action("z")}));
  f.run(f.db->markActionFailed("z", "x"));
  f.run(f.db->deleteFailedAction("z"));
  f.run(f.db->removePendingAction("m"));
  // Neither count can be negative, so a sum of 0 means both queues are empty.
  EXPECT_EQ(f.run(f.db->countPendingActions()) + f.run(f.db->countFailedActions()), 0);
  // The id is the key of the record, so an action without one is refused, as a sale without
  // clientSaleId is.
  EXPECT_THROW(f.run(f.db->queueStockAction(Json{{"kind", "consumption"}})), OfflineDbError);
}

TEST(OfflineDb, CatalogSaveReplacesAddBackAndPartialProductWrites) {
  Fixture f;
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")), std::nullopt);
  f.run(f.db->addBackCatalogStock("b1", Json::array({{{"productId", "a"}, {"quantity", 1}}})));  // no catalog: nothing
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")), std::nullopt);

  f.run(f.db->saveBranchCatalog("b1", Json::array({product("a", 1), product("b", 2), product("c", 3)}), Json::array()));
  // The second save leaves out b and swaps the other two. The comparison below therefore fails if
  // old rows survive, if positions aren't rewritten or if the old categories remain.
  f.run(f.db->saveBranchCatalog("b1", Json::array({product("c", 30), product("a", 10)}), Json::array({{{"id", "k"}}})));
  auto cat = f.run(f.db->loadBranchCatalog("b1")).value();
  EXPECT_EQ(cat, (Json{{"branchId", "b1"},
                       {"products", Json::array({product("c", 30), product("a", 10)})},
                       {"categories", Json::array({{{"id", "k"}}})},
                       {"syncedAt", "2026-01-01T00:00:00.000Z"}}));

  f.loop.advance(std::chrono::milliseconds(1000));
  // Product x is not in the copy and must not be added by a stock correction. The clock was moved
  // first, so the syncedAt below shows that an add-back renews it.
  f.run(f.db->addBackCatalogStock("b1", Json::array({{{"productId", "a"}, {"quantity", 2}}, {{"productId", "x"}, {"quantity", 5}}})));
  cat = f.run(f.db->loadBranchCatalog("b1")).value();
  EXPECT_EQ(cat["products"][1]["stockInBranch"], 12);
  EXPECT_EQ(cat["syncedAt"], "2026-01-01T00:00:01.000Z");

  // This write updates products already in the copy and ignores the rest, so nope doesn't appear.
  // putCatalogProducts, used next, adds unknown products at the end.
  f.run(f.db->saveCatalogProducts("b1", Json::array({product("c", 0, {{"name", "Nuevo"}}), product("nope", 1)})));
  cat = f.run(f.db->loadBranchCatalog("b1")).value();
  EXPECT_EQ(cat["products"], Json::array({product("c", 0, {{"name", "Nuevo"}}), product("a", 12)}));
  // A product looked up by code: replaced where it is, else added at the end.
  f.run(f.db->putCatalogProducts("b1", Json::array({product("n", 4), product("a", 1)})));
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"],
            Json::array({product("c", 0, {{"name", "Nuevo"}}), product("a", 1), product("n", 4)}));
  f.run(f.db->putCatalogProducts("b9", Json::array({product("n", 4)})));  // no catalog: nothing
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b9")), std::nullopt);
  f.run(f.db->saveBranchCatalog("b1", Json::array({product("c", 0, {{"name", "Nuevo"}}), product("a", 12)}), Json::array()));
  f.run(f.db->saveBranchCatalog("b2", Json::array(), Json::array()));
  // A branch saved with no products still has a catalog. It loads as an empty list, unlike the
  // unsaved b9, which loads as nothing at all.
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b2")).value()["products"], Json::array());
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"].size(), 2u);
}

// A full save of a large catalog writes only the rows that differ from the
// stored ones, whether this connection knows them (it wrote them) or reads
// them first (a new start), and a sale in between is not mistaken for unchanged.
TEST(OfflineDb, AFullCatalogSaveWritesOnlyTheRowsThatDiffer) {
  Fixture f;
  constexpr int kCount = 9000;  // more than two slices
  Json products = Json::array();
  for (int i = 0; i < kCount; ++i) products.push_back(product("p" + std::to_string(i), 10));
  f.run(f.db->saveBranchCatalog("b1", products, Json::array()));
  // Triggers belong to the schema, so they also fire for the database's own connection. Each
  // inserted, updated or deleted product row leaves one row in writes.
  f.rawExec("CREATE TABLE writes (n INTEGER);"
            "CREATE TRIGGER w1 AFTER INSERT ON \"branch-catalog-products\" BEGIN INSERT INTO writes VALUES (1); END;"
            "CREATE TRIGGER w2 AFTER UPDATE ON \"branch-catalog-products\" BEGIN INSERT INTO writes VALUES (1); END;"
            "CREATE TRIGGER w3 AFTER DELETE ON \"branch-catalog-products\" BEGIN INSERT INTO writes VALUES (1); END;");
  // Reads the tally and empties it, so a call reports the writes since the previous call. Calls
  // that ignore the result are there to drop the writes made by a sale.
  auto writes = [&] {
    sqlite3* raw = nullptr;
    sqlite3_open(pathText(f.file).c_str(), &raw);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM writes", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_exec(raw, "DELETE FROM writes", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return n;
  };
  Json items = Json::array({{{"productId", "p5"}, {"quantity", 3}}});

  // Known rows: the sale lowered p5; the server's figure puts it back.
  f.run(f.db->enqueueOfflineSale(sale("s1", "b1", items), items));
  writes();
  // Built from the original products, where p5 still has stock 10, while the file holds 7 after
  // the sale. A save that compared against what it last saved, and not against what is stored,
  // would skip p5.
  Json next = products;
  next[3]["name"] = "Otro nombre";
  next.push_back(product("new", 1));
  f.run(f.db->saveBranchCatalog("b1", next, Json::array()));
  EXPECT_EQ(writes(), 3);  // p3, p5 and the new row
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], next);

  // Rows read in slices by a new connection: the same holds.
  f.db.reset();
  // A new instance hasn't written any of these rows, so it has to read them back to find out what
  // differs.
  f.db = std::make_unique<OfflineDb>(f.file, f.worker.executor());
  f.run(f.db->enqueueOfflineSale(sale("s2", "b1", items), items));
  writes();
  Json shorter = next;
  // next has 9001 products, so the two removals take off the added row and p8999. That leaves
  // 8999, with p8000 still inside.
  shorter.erase(shorter.size() - 1);
  shorter.erase(shorter.size() - 1);
  shorter[8000]["salePrice"] = 1;
  f.run(f.db->saveBranchCatalog("b1", shorter, Json::array()));
  EXPECT_EQ(writes(), 4);  // p5, p8000 and two rows gone
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], shorter);

  // A sale that fails after lowering p5 leaves it as stored; a save with the
  // lowered figure must still write it.
  f.rawExec("CREATE TRIGGER refuse BEFORE UPDATE ON \"branch-catalog\" BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_THROW(f.run(f.db->enqueueOfflineSale(sale("s3", "b1", items), items)), OfflineDbError);
  f.rawExec("DROP TRIGGER refuse;");
  // Exactly the figure the failed sale would have stored, 10 - 3. If the connection still
  // remembered p5 as 7, it would take this row for unchanged and the file would keep 10.
  shorter[5]["stockInBranch"] = 7;
  f.run(f.db->saveBranchCatalog("b1", shorter, Json::array()));
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], shorter);
}

TEST(OfflineDb, ACatalogReadRowByRowStartsAgainWhenARowChangesMeanwhile) {
  Fixture f;
  constexpr int kCount = 9000;  // more than two slices
  Json products = Json::array();
  for (int i = 0; i < kCount; ++i) products.push_back(product("p" + std::to_string(i), 10));
  f.run(f.db->saveBranchCatalog("b1", products, Json::array({{{"id", "c1"}}})));
  Json seen = Json::array();
  std::vector<size_t> begun;
  // A sale lowers p5 right after the first slice (which holds p5) was read.
  Json items = Json::array({{{"productId", "p5"}, {"quantity", 3}}});
  std::shared_ptr<TestLoop::Result<std::int64_t>> sold;
  std::atomic<bool> asked{false};
  // Started without waiting, so the sale can run between two slices of this read.
  auto read = f.loop.start(f.db->readBranchCatalog(
      "b1",
      [&](size_t rows) {
        // Called at the start of each pass with the number of rows to come. A restart delivers the
        // rows from the beginning again, so a receiver has to drop what it collected or it would
        // hold the first slice twice.
        seen = Json::array();
        begun.push_back(rows);
      },
      [&](Json p) {  // on the database worker
        // The exchange lets the first row alone ask for the sale, even though rows arrive again
        // after the restart. The sale is posted to the loop because this callback runs on the
        // worker's thread, while the test's tasks are started on the loop.
        if (!asked.exchange(true))
          asio::post(f.loop.executor(), [&] { sold = f.loop.start(f.db->enqueueOfflineSale(sale("s1", "b1", items), items)); });
        seen.push_back(std::move(p));
      }));
  // sold stays null until the posted handler has run, so it must be tested before its done flag.
  ASSERT_TRUE(f.loop.runUntil([&] { return read->done && sold && sold->done; }));
  ASSERT_FALSE(sold->error);
  ASSERT_FALSE(read->error);
  // There are two levels: the outer value says that the read finished with a result, the inner one
  // that the branch has a catalog.
  ASSERT_TRUE(read->value && *read->value);
  EXPECT_EQ(begun, (std::vector<size_t>{kCount, kCount}));  // read again once
  EXPECT_EQ((**read->value)["categories"], Json::array({{{"id", "c1"}}}));
  auto whole = f.run(f.db->loadBranchCatalog("b1")).value()["products"];
  EXPECT_EQ(whole[5]["stockInBranch"], 7);
  ASSERT_EQ(seen.size(), whole.size());
  EXPECT_EQ(seen[5]["stockInBranch"], 7);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both lists of 9000 products.
  EXPECT_TRUE(seen == whole);
  EXPECT_FALSE(f.run(f.db->readBranchCatalog("b2", [](size_t) {}, [](Json) {})));
}

// Product rows stored in the file, whatever key they are under.
std::int64_t storedRows(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open(pathText(file).c_str(), &raw);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "SELECT count(*) FROM \"branch-catalog-products\"", -1, &st, nullptr);
  std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return n;
}

TEST(OfflineDb, ASaveChangingManyRowsWritesThemAsideAndOneCutOffKeepsThePreviousCopy) {
  Fixture f;
  constexpr int kCount = 3000;  // several write transactions
  Json products = Json::array();
  for (int i = 0; i < kCount; ++i) products.push_back(product("p" + std::to_string(i), 10));
  const Json oldCategories = Json::array({{{"id", "c1"}}});
  f.run(f.db->saveBranchCatalog("b1", products, oldCategories));
  Json next = products;
  // Changes every row, which makes the save write a second set of rows next to the old one in
  // place of updating the old one.
  for (auto& p : next) p["salePrice"] = 2000;

  // Cut off once part of the new rows is written (a full disk; a crash leaves the same).
  f.rawExec("CREATE TRIGGER stop BEFORE INSERT ON \"branch-catalog-products\" WHEN NEW.position >= 1200"
            " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_THROW(f.run(f.db->saveBranchCatalog("b1", next, Json::array())), OfflineDbError);
  EXPECT_GT(storedRows(f.file), kCount);  // the rows aside are in the file
  f.db = std::make_unique<OfflineDb>(f.file, f.worker.executor());
  auto copy = f.run(f.db->loadBranchCatalog("b1")).value();
  EXPECT_EQ(copy["products"], products);
  EXPECT_EQ(copy["categories"], oldCategories);
  Json items = Json::array({{{"productId", "p7"}, {"quantity", 3}}});
  // The old copy must remain usable, not merely readable: the sale lowers p7 from 10 to 7 on it
  // while the unfinished rows are still in the file.
  f.run(f.db->enqueueOfflineSale(sale("s1", "b1", items), items));
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"][7]["stockInBranch"], 7);

  // The next such save replaces them; nothing is left behind.
  f.rawExec("DROP TRIGGER stop;");
  f.run(f.db->saveBranchCatalog("b1", next, Json::array()));
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], next);
  // Exactly 3000 again: the rows left by the interrupted save and the replaced copy are both gone.
  EXPECT_EQ(storedRows(f.file), kCount);
  EXPECT_EQ(f.run(f.db->durability()).synchronous, 2);  // sales sync again

  // A sale queued while rows go aside commits before the save ends, on the
  // copy it then replaces; stock and additions after it land on the new one.
  Json again = next;
  for (auto& p : again) p["salePrice"] = 3000;
  auto saving = f.loop.start(f.db->saveBranchCatalog("b1", again, Json::array()));
  // Waits until rows of the new set show up in the file. The second condition ends the wait if the
  // save finishes first, and the next line then reports that the overlap didn't happen.
  ASSERT_TRUE(f.loop.runUntil([&] { return storedRows(f.file) > kCount || saving->done; }));
  ASSERT_FALSE(saving->done);
  auto sold = f.loop.start(f.db->enqueueOfflineSale(sale("s2", "b1", items), items));
  ASSERT_TRUE(f.loop.runUntil([&] { return sold->done; }));
  EXPECT_FALSE(saving->done);
  auto added = f.loop.start(f.db->addBackCatalogStock("b1", Json::array({{{"productId", "p8"}, {"quantity", 1}}})));
  ASSERT_TRUE(f.loop.runUntil([&] { return saving->done && added->done; }));
  ASSERT_FALSE(saving->error);
  Json expected = again;
  // p8 is 10 + 1 = 11 because the addition landed on the new copy. p7 stays at 10: the sale
  // lowered it on the copy that this save replaced with the server's figures.
  expected[8]["stockInBranch"] = 11;
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], expected);
  EXPECT_EQ(storedRows(f.file), kCount);

  // A few changed rows are written in place afterwards, under the same key.
  f.db = std::make_unique<OfflineDb>(f.file, f.worker.executor());
  // One changed row out of 3000, the opposite case to the saves above. It is made by a new
  // instance, which first has to find the key the current rows are under.
  expected[9]["name"] = "Otro";
  f.run(f.db->saveBranchCatalog("b1", expected, Json::array()));
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], expected);
  EXPECT_EQ(storedRows(f.file), kCount);
}

TEST(OfflineDb, AProductIsFoundByCodeAsTheWholeCopyWouldHaveIt) {
  Fixture f;
  // The awkward cases: two products share code 111, one has its code as a number and one entry
  // isn't an object at all. The lookup must agree with a scan of the loaded copy on each of them.
  Json products = Json::array({product("a", 1, {{"barcode", "111"}}), product("b", 2, {{"barcode", "222"}}),
                               product("c", 3, {{"barcode", "111"}}), product("n", 4, {{"barcode", 333}}),
                               Json("not a product"), product("d", 5)});
  f.run(f.db->saveBranchCatalog("b1", products, Json::array()));
  // The first product in the copy's order with that code, as the loaded list would answer.
  auto wholeFind = [&](const std::string& code) -> std::optional<Json> {
    const auto copy = f.run(f.db->loadBranchCatalog("b1")).value();
    for (const auto& p : copy["products"])
      if (p.is_object() && p.contains("barcode") && p["barcode"] == code) return p;
    return std::nullopt;
  };
  auto check = [&](const std::string& when) {
    for (const char* code : {"111", "222", "333", "444", ""}) {
      SCOPED_TRACE(when + " " + code);
      EXPECT_EQ(f.run(f.db->findCatalogProduct("b1", code)), wholeFind(code));
    }
  };
  check("saved");
  EXPECT_EQ(f.run(f.db->findCatalogProduct("b1", "111")).value()["id"], "a");
  f.run(f.db->putCatalogProducts("b1", Json::array({product("a", 1, {{"barcode", "999"}}), product("e", 1, {{"barcode", "444"}})})));
  check("after one product changed its code and one was added");
  // Product a now has code 999, so 111 falls to c, the next in the copy's order. An index entry
  // left over from a's old code would still answer a.
  EXPECT_EQ(f.run(f.db->findCatalogProduct("b1", "111")).value()["id"], "c");
  Json many = Json::array();
  // Gives the codes 500 to 1699, so m1199 has 1699. None of them is a code that check asks for;
  // 222 is found through z, the last row.
  for (int i = 0; i < 1200; ++i) many.push_back(product("m" + std::to_string(i), 1, {{"barcode", std::to_string(500 + i)}}));
  many.push_back(product("z", 1, {{"barcode", "222"}}));
  f.run(f.db->saveBranchCatalog("b1", many, Json::array()));  // rows written aside
  check("after a save of many rows");
  EXPECT_EQ(f.run(f.db->findCatalogProduct("b1", "1699")).value()["id"], "m1199");
  EXPECT_FALSE(f.run(f.db->findCatalogProduct("b2", "222")));
}

TEST(OfflineDb, SessionDraftAndLastTicket) {
  Fixture f;
  EXPECT_EQ(f.run(f.db->loadSessionRecord()), std::nullopt);
  f.run(f.db->saveSessionRecord(Json{{"branchId", "b1"}, {"registerId", "r1"}, {"key", "ignored"}}));
  f.run(f.db->saveSessionRecord(Json{{"branchId", "b2"}, {"branchName", "Norte"}}));  // replaces the record
  // registerId is gone, so the second save replaced the record and didn't merge into it. The key
  // passed in by the first save isn't given back either.
  EXPECT_EQ(f.run(f.db->loadSessionRecord()), (Json{{"branchId", "b2"}, {"branchName", "Norte"}}));

  Json draft{{"branchId", "b1"}, {"cart", Json::array()}, {"paymentMethod", "efectivo"}, {"receivedAmount", "5.000"},
             {"consumoPropio", false}, {"search", ""}, {"categoryId", ""}};
  f.loop.advance(std::chrono::milliseconds(3000));
  f.run(f.db->saveDraft(draft));
  auto loaded = f.run(f.db->loadDraft("b1")).value();
  EXPECT_EQ(loaded["updatedAt"], "2026-01-01T00:00:03.000Z");
  // The store adds updatedAt itself. Without it the draft must equal what was saved, including
  // receivedAmount, which stays the text "5.000".
  loaded.erase("updatedAt");
  EXPECT_EQ(loaded, draft);
  f.run(f.db->deleteDraft("b1"));
  EXPECT_EQ(f.run(f.db->loadDraft("b1")), std::nullopt);

  Json ticket{{"ticketNumber", 9000001}, {"date", "2026-01-01T00:00:03.000Z"}, {"items", Json::array()}};
  f.run(f.db->saveLastTicket("b1", ticket));
  EXPECT_EQ(f.run(f.db->loadLastTicket("b1")),
            (Json{{"branchId", "b1"}, {"ticket", ticket}, {"savedAt", "2026-01-01T00:00:03.000Z"}}));
  EXPECT_EQ(f.run(f.db->loadLastTicket("b2")), std::nullopt);
}

TEST(OfflineDb, StoredRecordsNestedPastTheLimitFailWithAStoreError) {
  Fixture f;
  f.run(f.db->saveSessionRecord(Json{{"branchId", "b1"}}));
  // The session record is one object of its own.
  for (const auto& c : nestingCases(1)) {
    // Written straight into the table, so the limit is met when the record is read and not when it
    // is saved. The save above is needed because an UPDATE has no effect without a row.
    f.rawExec("UPDATE session SET record = '{\"key\":\"current\",\"branchId\":\"b1\",\"extra\":" +
              nestedArrays(c.levels) + "}'");
    if (c.accepted) {
      EXPECT_EQ(f.run(f.db->loadSessionRecord()).value()["branchId"], "b1");
      continue;
    }
    try {
      f.run(f.db->loadSessionRecord());
      // Reached when a record that is too deep loads without an error.
      ADD_FAILURE() << c.levels;
    } catch (const OfflineDbError& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than 64"), std::string::npos) << e.what();
    }
  }
}

TEST(OfflineDb, ClearEmptiesEveryStoreAndRestartsNumbering) {
  Fixture f;
  f.run(f.db->enqueueOfflineSale(sale("s1", "b1"), Json::array()));
  f.run(f.db->enqueueOfflineSale(sale("s2", "b1"), Json::array()));
  f.run(f.db->markSaleFailed("s2", "x"));
  f.run(f.db->saveBranchCatalog("b1", Json::array({product("a", 1)}), Json::array()));
  f.run(f.db->saveSessionRecord(Json{{"branchId", "b1"}}));
  f.run(f.db->queueStockAction(Json{{"id", "x"}}));
  f.run(f.db->clearLocalDatabase());
  EXPECT_EQ(f.run(f.db->countPendingSales()) + f.run(f.db->countFailedSales()) + f.run(f.db->countPendingActions()), 0);
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")), std::nullopt);
  EXPECT_EQ(f.run(f.db->loadSessionRecord()), std::nullopt);
  // Clearing must leave the tables in place or make them again, not leave a file without its
  // stores.
  EXPECT_TRUE(hasAllStores(f.tables()));
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s3", "b1"), Json::array())), 9000001);
}

// A queued sale must survive a power cut: the connection that commits it
// syncs the log on every commit, also once a clear has reopened the file.
TEST(OfflineDb, SalesCommitInWalModeWithSynchronousFull) {
  Fixture f;
  // The first round checks the connection to a new file, the second the one in use after the clear
  // at the end of the first.
  for (const char* id : {"s1", "s2"}) {
    f.run(f.db->enqueueOfflineSale(sale(id, "b1"), Json::array()));
    // The synchronous setting belongs to a connection and isn't stored in the file, so the
    // database has to report its own. A raw connection would show its own default.
    auto d = f.run(f.db->durability());
    EXPECT_EQ(d.journalMode, "wal") << id;
    // 2 is FULL. In WAL mode NORMAL, which is 1, leaves the log unsynced at commit, and a power
    // cut could then lose the latest sales.
    EXPECT_EQ(d.synchronous, 2) << id;
    f.run(f.db->clearLocalDatabase());
  }
}

TEST(OfflineDb, RecordsSurviveReopening) {
  Fixture f;
  f.run(f.db->enqueueOfflineSale(sale("s1", "b1"), Json::array()));
  // The counter has to come from the file here, since this instance has issued no number yet.
  // Starting over would give s2 the number of s1.
  f.db = std::make_unique<OfflineDb>(f.file, f.worker.executor());
  EXPECT_EQ(f.run(f.db->listPendingSales()), std::vector<Json>{sale("s1", "b1")});
  EXPECT_EQ(f.run(f.db->enqueueOfflineSale(sale("s2", "b1"), Json::array())), 9000002);
}

// Commits no longer copy the log back themselves (a sale would pay for it now
// and then); the copy still happens while the database stays open.
TEST(OfflineDb, TheLogIsCopiedBackIntoTheFileWhileItStaysOpen) {
  Fixture f;
  Json products = Json::array();
  for (int i = 0; i < 30000; ++i) products.push_back(product("p" + std::to_string(i), i % 50));
  f.run(f.db->durability());  // the file is made
  // In WAL mode a commit goes to a separate log, and the main file grows once that log is copied
  // back. Its size therefore shows whether the copy has happened.
  const auto before = std::filesystem::file_size(f.file);
  f.run(f.db->saveBranchCatalog("b1", products, Json::array()));
  constexpr std::uintmax_t kRowsAtLeast = 1 << 20;  // 30 000 rows of ~40 bytes each
  // If the file were already this large, the wait below would succeed at once and show nothing.
  ASSERT_LT(before, kRowsAtLeast);
  // The database must stay open during the wait, because closing the last connection copies the
  // log back anyway and would hide a copy that never runs by itself.
  EXPECT_TRUE(f.loop.runUntil([&] { return std::filesystem::file_size(f.file) > kRowsAtLeast; }))
      << "the file stayed at " << std::filesystem::file_size(f.file) << " bytes";
  EXPECT_EQ(f.run(f.db->loadBranchCatalog("b1")).value()["products"], products);
}

}  // namespace
}  // namespace tallix::offline
