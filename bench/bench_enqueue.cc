// Queueing one offline sale against a cached catalog of 10k and 100k
// products. Ours keeps the catalog one row per product, so a sale rewrites
// only the products it sold; the reference keeps the whole catalog as one JSON
// value and rewrites it on every sale. Both run on a file in WAL mode with
// synchronous=FULL, as the till does; the disk's own write + fdatasync is
// printed beside them. Then sales queued one after another while the whole
// catalog is saved again (an online catalog load, a reload after sync), with
// a few products changed and with every row changed, against the same sale
// queued alone; and the sale queued behind the former full rewrite of every row.
#include <fcntl.h>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include "bench_stats.h"
#include "offline/offline_db.h"

using namespace tallix;

namespace {

int productCount = 100000;

Json catalogProducts() {
  Json products = Json::array();
  for (int i = 0; i < productCount; ++i)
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
  return Json::array({{{"productId", "prod-" + std::to_string((i * 7919) % productCount)}, {"quantity", 1}},
                      {{"productId", "prod-" + std::to_string((i * 104729) % productCount)}, {"quantity", 2}},
                      {{"productId", "prod-" + std::to_string((i * 1299709) % productCount)}, {"quantity", 0.5}}});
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

// The old full replace: every row of the branch deleted and inserted again.
void rewriteAllRows(sqlite3* db, const Json& products) {
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "DELETE FROM \"branch-catalog-products\" WHERE branchId = 'b1'", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO \"branch-catalog-products\" (branchId, position, productId, record) VALUES ('b1', ?1, ?2, ?3)",
                     -1, &ins, nullptr);
  for (size_t i = 0; i < products.size(); ++i) {
    sqlite3_reset(ins);
    auto id = products[i]["id"].get<std::string>();
    auto text = products[i].dump();
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(ins, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
  }
  sqlite3_finalize(ins);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

// This disk's own small write + fdatasync.
bench::Samples diskSync(const std::filesystem::path& dir, int n) {
  bench::Samples out;
  int fd = ::open((dir / "sync-probe").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  std::string block(4096, 'x');
  for (int i = 0; i < n; ++i) {
    bench::Stopwatch t;
    if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(i % 64) * 4096) < 0) break;
    ::fdatasync(fd);
    out.add(t.ms());
  }
  ::close(fd);
  return out;
}

}  // namespace

int main() {
  using bench::Samples;
  using bench::Stopwatch;
  auto dir = benchDir("enqueue");
  bench::report("disk: 4 KiB write + fdatasync", diskSync(dir, 300), nullptr, "(the floor of a durable commit)");
  for (int size : {10000, 100000}) {
    productCount = size;
    const std::string at = " @" + std::to_string(size / 1000) + "k";
    auto products = catalogProducts();
    asio::io_context io;
    Worker worker("db");
    auto file = dir / ("rows-" + std::to_string(size) + ".db");
    Samples ours, reference, duringFew, duringAll, behind;
    {
      offline::OfflineDb db(file, worker.executor());
      runOn(io, db.saveBranchCatalog("b1", products, Json::array()));
      // The figures below are only honest if the connection syncs every commit.
      auto durable = runOn(io, db.durability());
      bench::note("offline database connection: journal_mode=" + durable.journalMode +
                  " synchronous=" + std::to_string(durable.synchronous) + (durable.synchronous >= 2 ? " (FULL)" : " (NOT FULL)"));
      for (long i = 0; i < 400; ++i) {
        auto items = saleItems(i);
        Stopwatch t;
        runOn(io, db.enqueueOfflineSale(saleFor(i, items), items));
        ours.add(t.ms());
      }
      // Sales confirmed one after another for as long as the whole catalog
      // is saved again: each is timed from its request to its commit.
      long saleNo = 100000;
      auto duringSave = [&](Json next, Samples& out) {
        bool saved = false;
        asio::co_spawn(io, db.saveBranchCatalog("b1", std::move(next), Json::array()), [&](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
          saved = true;
        });
        // Let the save start before the first sale arrives.
        io.restart();
        io.run_one();
        while (!saved) {
          auto items = saleItems(++saleNo);
          double ms = -1;
          Stopwatch t;
          asio::co_spawn(io, db.enqueueOfflineSale(saleFor(saleNo, items), items), [&](std::exception_ptr e, std::int64_t) {
            if (e) std::rethrow_exception(e);
            ms = t.ms();
          });
          io.restart();
          while (ms < 0) io.run_one();
          out.add(ms);
        }
      };
      // A few changed products: compared in slices, written in place.
      for (long r = 0; r < (size >= 100000 ? 4 : 20) || duringFew.ms.size() < 300; ++r) {
        Json next = products;
        for (int k = 0; k < 20; ++k) next[static_cast<size_t>((r * 7919 + k * 104729) % size)]["salePrice"] = r * 100 + k;
        duringSave(std::move(next), duringFew);
      }
      // Every row changed (the stock of every product): written aside, then switched to.
      for (long r = 0; r < (size >= 100000 ? 2 : 6) || duringAll.ms.size() < 300; ++r) {
        Json next = products;
        for (auto& p : next) p["stockInBranch"] = 1000000 - r - 1;
        duringSave(std::move(next), duringAll);
      }
    }
    {
      // The same sale queued behind the old full rewrite of every row.
      sqlite3* raw = nullptr;
      sqlite3_open(file.c_str(), &raw);
      sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
      offline::OfflineDb db(file, worker.executor());
      for (long r = 0; r < (size >= 100000 ? 5 : 20); ++r) {
        Stopwatch t;
        rewriteAllRows(raw, products);
        auto items = saleItems(200000 + r);
        runOn(io, db.enqueueOfflineSale(saleFor(200000 + r, items), items));
        behind.add(t.ms());
      }
      sqlite3_close(raw);
    }
    {
      ReferenceDb ref(dir / ("whole-" + std::to_string(size) + ".db"));
      ref.put("branch-catalog", "b1",
              Json{{"branchId", "b1"}, {"products", products}, {"categories", Json::array()}, {"syncedAt", ""}}.dump());
      for (long i = 0; i < (size >= 100000 ? 40 : 200); ++i) {
        auto items = saleItems(i);
        Stopwatch t;
        ref.enqueue(saleFor(i, items), items);
        reference.add(t.ms());
      }
    }
    bench::report("queue a 3-line sale" + at + " (ref: catalog as one record)", ours, &reference,
                  "p99 < 10 ms, >= 50x the reference");
    bench::report("queue a sale during a full save, few changed" + at + " (ref: alone)", duringFew, &ours,
                  "within the sale's own p99");
    bench::report("queue a sale during a full save, all changed" + at + " (ref: alone)", duringAll, &ours,
                  "within the sale's own p99");
    bench::report("queue a sale during a full save, all changed" + at + " (ref: behind a full rewrite)", duringAll,
                  &behind, "(the former way, for scale)");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
