// Queueing one offline sale against a cached catalog of 100 000 products.
// Ours keeps the catalog one row per product, so a sale rewrites only the
// products it sold; the reference keeps the whole catalog as one JSON value
// and rewrites it on every sale. Both run on a file in WAL mode with
// synchronous=FULL, as the till does.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include "offline/offline_db.h"

using namespace tallix;

namespace {

constexpr int kProducts = 100000;

Json catalogProducts() {
  Json products = Json::array();
  for (int i = 0; i < kProducts; ++i)
    products.push_back({{"id", "prod-" + std::to_string(i)},
                        {"name", "Producto de prueba número " + std::to_string(i)},
                        {"barcode", std::to_string(7800000000000LL + i)},
                        {"salePrice", 990 + i % 5000},
                        {"stockInBranch", 1000000},
                        {"categoryId", "cat-" + std::to_string(i % 40)},
                        {"cardSurcharge", 0}});
  return products;
}

std::filesystem::path benchDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string("tallix-bench-") + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

Json saleItems(long i) {
  return Json::array({{{"productId", "prod-" + std::to_string((i * 7919) % kProducts)}, {"quantity", 1}},
                      {{"productId", "prod-" + std::to_string((i * 104729) % kProducts)}, {"quantity", 2}},
                      {{"productId", "prod-" + std::to_string((i * 1299709) % kProducts)}, {"quantity", 0.5}}});
}

Json saleFor(long i, const Json& items) {
  return Json{{"clientSaleId", "bench-" + std::to_string(i)}, {"client", "desktop"}, {"branchId", "b1"},
              {"paymentMethod", "efectivo"}, {"items", items}, {"createdAt", "2026-01-01T00:00:00.000Z"}};
}

template <class T>
T runOn(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) out.emplace(std::move(v));
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

void runOn(asio::io_context& io, Task<void> task) {
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

void BM_EnqueueOfflineSale(benchmark::State& state) {
  auto dir = benchDir("rows");
  asio::io_context io;
  Worker worker("db");
  offline::OfflineDb db(dir / offline::kOfflineDbFileName, worker.executor());
  runOn(io, db.saveBranchCatalog("b1", catalogProducts(), Json::array()));
  long i = 0;
  for (auto _ : state) {
    auto items = saleItems(i);
    auto n = runOn(io, db.enqueueOfflineSale(saleFor(i, items), items));
    benchmark::DoNotOptimize(n);
    ++i;
  }
  state.SetItemsProcessed(i);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EnqueueOfflineSale)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- reference

struct ReferenceDb {
  sqlite3* db = nullptr;
  explicit ReferenceDb(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE IF NOT EXISTS \"pending-sales\"(key TEXT PRIMARY KEY, record TEXT NOT NULL) WITHOUT ROWID");
    exec("CREATE TABLE IF NOT EXISTS \"offline-tickets\"(key TEXT PRIMARY KEY, record TEXT NOT NULL) WITHOUT ROWID");
    exec("CREATE TABLE IF NOT EXISTS \"branch-catalog\"(key TEXT PRIMARY KEY, record TEXT NOT NULL) WITHOUT ROWID");
  }
  ~ReferenceDb() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  std::optional<std::string> get(const char* table, const std::string& key) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT record FROM \"") + table + "\" WHERE key = ?1").c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  void put(const char* table, const std::string& key, const std::string& record) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("INSERT OR REPLACE INTO \"") + table + "\"(key, record) VALUES(?1, ?2)").c_str(),
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, record.c_str(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_finalize(st);
  }
  // The same three steps, with the catalog read, changed and written whole.
  long long enqueue(const Json& sale, const Json& items) {
    exec("BEGIN IMMEDIATE");
    put("pending-sales", sale["clientSaleId"], sale.dump());
    long long n = 1;
    if (auto c = get("offline-tickets", "b1")) n = Json::parse(*c)["lastTicket"].get<long long>() + 1;
    put("offline-tickets", "b1", Json{{"branchId", "b1"}, {"lastTicket", n}}.dump());
    if (auto raw = get("branch-catalog", "b1")) {
      auto catalog = Json::parse(*raw);
      std::map<std::string, double> sold;
      for (const auto& it : items) sold[it["productId"]] = it["quantity"].get<double>();
      for (auto& p : catalog["products"]) {
        auto f = sold.find(p["id"].get<std::string>());
        if (f == sold.end() || f->second == 0) continue;
        p["stockInBranch"] = std::max(0.0, p.value("stockInBranch", 0.0) - f->second);
      }
      catalog["syncedAt"] = "2026-01-01T00:00:00.000Z";
      put("branch-catalog", "b1", catalog.dump());
    }
    exec("COMMIT");
    return 9000000 + n;
  }
};

void BM_ReferenceWholeCatalogRecord(benchmark::State& state) {
  auto dir = benchDir("whole");
  ReferenceDb ref(dir / "reference.db");
  ref.put("branch-catalog", "b1",
          Json{{"branchId", "b1"}, {"products", catalogProducts()}, {"categories", Json::array()}, {"syncedAt", ""}}.dump());
  long i = 0;
  for (auto _ : state) {
    auto items = saleItems(i);
    benchmark::DoNotOptimize(ref.enqueue(saleFor(i, items), items));
    ++i;
  }
  state.SetItemsProcessed(i);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferenceWholeCatalogRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
