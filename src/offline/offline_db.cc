#include "offline/offline_db.h"

#include <cmath>
#include <map>
#include <type_traits>
#include <utility>

#include "offline/offline_db_sqlite.h"
#include "platform/data_folders.h"
#include "runtime/clock.h"

namespace tallix::offline {
namespace {

constexpr const char* kPendingSales = "pending-sales";
constexpr const char* kFailedSales = "failed-sales";
constexpr const char* kTickets = "offline-tickets";
constexpr const char* kCatalog = "branch-catalog";
constexpr const char* kCatalogProducts = "branch-catalog-products";
constexpr const char* kSession = "session";
constexpr const char* kDraft = "pos-draft";
constexpr const char* kLastTicket = "last-ticket";
constexpr const char* kPendingActions = "pending-actions";
constexpr const char* kFailedActions = "failed-actions";

// Table names are our own constants, never outside text.
std::string quoted(const char* name) { return std::string("\"") + name + "\""; }

void createStore(sql::Connection& c, const char* store) {
  c.exec("CREATE TABLE IF NOT EXISTS " + quoted(store) +
         " (key TEXT PRIMARY KEY NOT NULL, record TEXT NOT NULL) WITHOUT ROWID");
}

// The catalog store: one header row per branch ({branchId, categories,
// syncedAt}) and one row per product, in the order the products came.
void createCatalogStore(sql::Connection& c) {
  createStore(c, kCatalog);
  c.exec("CREATE TABLE IF NOT EXISTS " + quoted(kCatalogProducts) +
         " (branchId TEXT NOT NULL, position INTEGER NOT NULL, productId TEXT, record TEXT NOT NULL,"
         " PRIMARY KEY (branchId, position)) WITHOUT ROWID");
  c.exec(std::string("CREATE INDEX IF NOT EXISTS \"") + sql::kProductsById + "\" ON " + quoted(kCatalogProducts) +
         " (branchId, productId)");
}

// Steps from an older schema only ever add stores; records stay untouched.
void upgradeFrom(sql::Connection& c, std::int64_t stored) {
  createStore(c, kPendingSales);
  createCatalogStore(c);
  createStore(c, kTickets);
  if (stored < 2) {
    createStore(c, kFailedSales);
    createStore(c, kSession);
  }
  if (stored < 3) {
    createStore(c, kDraft);
    createStore(c, kLastTicket);
  }
  if (stored < 4) {
    createStore(c, kPendingActions);
    createStore(c, kFailedActions);
  }
}

std::string keyOf(const Json& record, const char* field) {
  if (!record.is_object()) throw OfflineDbError(std::string("el registro no es un objeto (") + field + ")");
  auto it = record.find(field);
  if (it == record.end() || !it->is_string()) throw OfflineDbError(std::string("registro sin clave ") + field);
  return it->get<std::string>();
}

double numberOr0(const Json& j, const char* field) {
  auto it = j.find(field);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Whole results stay integers in the stored JSON (5 - 2 is 3, not 3.0).
Json numberJson(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return Json(static_cast<std::int64_t>(v));
  return Json(v);
}

std::string dumpRecord(const Json& j) { return j.dump(); }

}  // namespace

struct OfflineDb::Impl {
  std::filesystem::path file;
  std::unique_ptr<sql::Connection> conn;

  // A connection to the file, made private to the user before SQLite creates it.
  std::unique_ptr<sql::Connection> connect() {
    if (!file.empty()) {
      if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
      platform::makePrivateFile(file);
    }
    auto c = std::make_unique<sql::Connection>(file.string());
    if (!file.empty()) {
      c->exec("PRAGMA journal_mode=WAL");
      c->exec("PRAGMA synchronous=FULL");
    }
    return c;
  }

  sql::Connection& open() {
    if (conn) return *conn;
    auto c = connect();
    sql::Transaction tx(*c);
    auto stored = c->userVersion();
    if (stored > kOfflineDbVersion)
      throw OfflineDbError("la base de datos local tiene la versión " + std::to_string(stored) +
                           ", más nueva que la de esta aplicación (" + std::to_string(kOfflineDbVersion) + ")");
    if (stored < kOfflineDbVersion) {
      upgradeFrom(*c, stored);
      c->exec("PRAGMA user_version = " + std::to_string(kOfflineDbVersion));
    } else {
      // The keyed stock reads name this index; a file without it gets it back.
      createCatalogStore(*c);
    }
    tx.commit();
    conn = std::move(c);
    return *conn;
  }

  // ---- generic stores
  std::optional<Json> get(const char* store, const std::string& key) {
    sql::Statement st(*conn, "SELECT record FROM " + quoted(store) + " WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return parseJsonOrThrow(st.text(0));
  }
  void put(const char* store, const std::string& key, const Json& record) {
    sql::Statement st(*conn, "INSERT INTO " + quoted(store) +
                                 " (key, record) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET record = excluded.record");
    st.bind(1, key).bind(2, dumpRecord(record)).run();
  }
  void erase(const char* store, const std::string& key) {
    sql::Statement st(*conn, "DELETE FROM " + quoted(store) + " WHERE key = ?1");
    st.bind(1, key).run();
  }
  std::vector<Json> list(const char* store) {
    // BINARY collation: keys in UTF-8 byte order.
    sql::Statement st(*conn, "SELECT record FROM " + quoted(store) + " ORDER BY key");
    std::vector<Json> out;
    while (st.step()) out.push_back(parseJsonOrThrow(st.text(0)));
    return out;
  }
  std::int64_t count(const char* store) {
    sql::Statement st(*conn, "SELECT count(*) FROM " + quoted(store));
    st.step();
    return st.integer(0);
  }

  // Moves a record between two stores in one transaction; a missing record does nothing.
  void moveToFailed(const char* from, const char* to, const std::string& key, const std::string& error,
                    const std::string& now) {
    sql::Transaction tx(*conn);
    auto record = get(from, key);
    if (!record) return;
    (*record)["failedAt"] = now;
    (*record)["lastError"] = error;
    put(to, key, *record);
    erase(from, key);
    tx.commit();
  }
  void requeue(const char* from, const char* to, const std::string& key) {
    sql::Transaction tx(*conn);
    auto record = get(from, key);
    if (!record) return;
    record->erase("failedAt");
    record->erase("lastError");
    put(to, key, *record);
    erase(from, key);
    tx.commit();
  }

  // ---- catalog
  bool hasCatalog(const std::string& branchId) {
    sql::Statement st(*conn, "SELECT 1 FROM " + quoted(kCatalog) + " WHERE key = ?1");
    st.bind(1, branchId);
    return st.step();
  }
  void stampCatalog(const std::string& branchId, const std::string& now) {
    auto header = get(kCatalog, branchId);
    if (!header) return;
    (*header)["syncedAt"] = now;
    put(kCatalog, branchId, *header);
  }
  // Applies fn to the stock of every product row with this id; fn answers the new stock.
  template <class F>
  void adjustStock(const std::string& branchId, const std::string& productId, F fn) {
    sql::Statement sel(*conn, sql::kStockLookup);
    sql::Statement upd(*conn, "UPDATE " + quoted(kCatalogProducts) +
                                  " SET record = ?3 WHERE branchId = ?1 AND position = ?2");
    sel.bind(1, branchId).bind(2, productId);
    std::vector<std::pair<std::int64_t, Json>> rows;
    while (sel.step()) rows.emplace_back(sel.integer(0), parseJsonOrThrow(sel.text(1)));
    for (auto& [position, product] : rows) {
      product["stockInBranch"] = numberJson(fn(numberOr0(product, "stockInBranch")));
      upd.reset();
      upd.bind(1, branchId).bind(2, position).bind(3, dumpRecord(product)).run();
    }
  }
  void saveCatalog(const std::string& branchId, const Json& products, const Json& categories, const std::string& now) {
    if (!products.is_array()) throw OfflineDbError("products no es una lista");
    sql::Transaction tx(*conn);
    sql::Statement del(*conn, "DELETE FROM " + quoted(kCatalogProducts) + " WHERE branchId = ?1");
    del.bind(1, branchId).run();
    sql::Statement ins(*conn, "INSERT INTO " + quoted(kCatalogProducts) +
                                  " (branchId, position, productId, record) VALUES (?1, ?2, ?3, ?4)");
    std::int64_t position = 0;
    for (const auto& p : products) {
      ins.reset();
      ins.bind(1, branchId).bind(2, position++);
      if (auto it = p.find("id"); p.is_object() && it != p.end() && it->is_string()) ins.bind(3, it->get<std::string>());
      ins.bind(4, dumpRecord(p)).run();
    }
    put(kCatalog, branchId, Json{{"branchId", branchId}, {"categories", categories}, {"syncedAt", now}});
    tx.commit();
  }
  std::optional<Json> loadCatalog(const std::string& branchId) {
    auto header = get(kCatalog, branchId);
    if (!header) return std::nullopt;
    Json products = Json::array();
    sql::Statement st(*conn, "SELECT record FROM " + quoted(kCatalogProducts) +
                                 " WHERE branchId = ?1 ORDER BY position");
    st.bind(1, branchId);
    while (st.step()) products.push_back(parseJsonOrThrow(st.text(0)));
    Json out{{"branchId", branchId}, {"products", std::move(products)}};
    out["categories"] = header->value("categories", Json::array());
    out["syncedAt"] = header->value("syncedAt", Json());
    return out;
  }
};

namespace {

// Runs fn on the database worker against an open database; store failures
// come back as OfflineDbError.
template <class F>
auto onWorker(std::shared_ptr<OfflineDb::Impl> impl, boost::asio::any_io_executor worker, F fn)
    -> Task<std::invoke_result_t<F&, OfflineDb::Impl&>> {
  using R = std::invoke_result_t<F&, OfflineDb::Impl&>;
  auto job = [impl, fn = std::move(fn)]() mutable -> R {
    try {
      impl->open();
      return fn(*impl);
    } catch (const OfflineDbError&) {
      throw;
    } catch (const std::exception& e) {
      throw OfflineDbError(e.what());
    }
  };
  // Awaited by name: GCC 12 mishandles temporaries inside a co_await operand.
  if constexpr (std::is_void_v<R>) {
    auto task = offload(worker, [job = std::move(job)]() mutable {
      job();
      return true;
    });
    co_await std::move(task);
  } else {
    auto task = offload(worker, std::move(job));
    co_return co_await std::move(task);
  }
}

}  // namespace

OfflineDb::OfflineDb(std::filesystem::path file, boost::asio::any_io_executor dbWorker)
    : impl_(std::make_shared<Impl>()), worker_(std::move(dbWorker)) {
  impl_->file = std::move(file);
}

OfflineDb::~OfflineDb() = default;

// ---------------------------------------------------------------- sale outbox

Task<std::int64_t> OfflineDb::enqueueOfflineSale(Json sale, Json items) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [sale = std::move(sale), items = std::move(items), now](Impl& d) {
    auto saleId = keyOf(sale, "clientSaleId");
    auto branchId = keyOf(sale, "branchId");
    sql::Transaction tx(*d.conn);

    d.put(kPendingSales, saleId, sale);

    std::int64_t n = 1;
    if (auto counter = d.get(kTickets, branchId)) {
      auto it = counter->find("lastTicket");
      if (it != counter->end() && it->is_number()) n = it->get<std::int64_t>() + 1;
    }
    d.put(kTickets, branchId, Json{{"branchId", branchId}, {"lastTicket", n}});

    if (d.hasCatalog(branchId)) {
      // A later line of the same product replaces an earlier one.
      std::map<std::string, double> sold;
      if (items.is_array())
        for (const auto& item : items)
          if (auto it = item.find("productId"); item.is_object() && it != item.end() && it->is_string())
            sold[it->get<std::string>()] = numberOr0(item, "quantity");
      for (const auto& [productId, quantity] : sold) {
        if (quantity == 0) continue;
        d.adjustStock(branchId, productId, [q = quantity](double stock) { return std::max(0.0, stock - q); });
      }
      d.stampCatalog(branchId, now);
    }

    tx.commit();
    return kProvisionalTicketBase + n;
  });
}

Task<std::vector<Json>> OfflineDb::listPendingSales() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.list(kPendingSales); });
}

Task<std::int64_t> OfflineDb::countPendingSales() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.count(kPendingSales); });
}

Task<void> OfflineDb::removePendingSale(std::string id) {
  return onWorker(impl_, worker_, [id](Impl& d) { d.erase(kPendingSales, id); });
}

Task<void> OfflineDb::markSaleFailed(std::string id, std::string error) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [id, error, now](Impl& d) { d.moveToFailed(kPendingSales, kFailedSales, id, error, now); });
}

Task<std::vector<Json>> OfflineDb::listFailedSales() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.list(kFailedSales); });
}

Task<std::int64_t> OfflineDb::countFailedSales() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.count(kFailedSales); });
}

Task<void> OfflineDb::requeueFailedSale(std::string id) {
  return onWorker(impl_, worker_, [id](Impl& d) { d.requeue(kFailedSales, kPendingSales, id); });
}

Task<void> OfflineDb::deleteFailedSale(std::string id) {
  return onWorker(impl_, worker_, [id](Impl& d) { d.erase(kFailedSales, id); });
}

// ---------------------------------------------------------------- stock-action outbox

Task<void> OfflineDb::queueStockAction(Json action) {
  return onWorker(impl_, worker_, [action = std::move(action)](Impl& d) {
    d.put(kPendingActions, keyOf(action, "id"), action);
  });
}

Task<std::vector<Json>> OfflineDb::listPendingActions() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.list(kPendingActions); });
}

Task<std::int64_t> OfflineDb::countPendingActions() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.count(kPendingActions); });
}

Task<void> OfflineDb::removePendingAction(std::string id) {
  return onWorker(impl_, worker_, [id](Impl& d) { d.erase(kPendingActions, id); });
}

Task<void> OfflineDb::markActionFailed(std::string id, std::string error) {
  auto now = isoNow();
  return onWorker(impl_, worker_,
                    [id, error, now](Impl& d) { d.moveToFailed(kPendingActions, kFailedActions, id, error, now); });
}

Task<std::vector<Json>> OfflineDb::listFailedActions() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.list(kFailedActions); });
}

Task<std::int64_t> OfflineDb::countFailedActions() {
  return onWorker(impl_, worker_, [](Impl& d) { return d.count(kFailedActions); });
}

Task<void> OfflineDb::requeueFailedAction(std::string id) {
  return onWorker(impl_, worker_, [id](Impl& d) { d.requeue(kFailedActions, kPendingActions, id); });
}

Task<void> OfflineDb::deleteFailedAction(std::string id) {
  return onWorker(impl_, worker_, [id](Impl& d) { d.erase(kFailedActions, id); });
}

// ---------------------------------------------------------------- catalog

Task<void> OfflineDb::saveBranchCatalog(std::string branchId, Json products, Json categories) {
  auto now = isoNow();
  return onWorker(impl_, worker_,
                    [branchId, products = std::move(products), categories = std::move(categories), now](Impl& d) {
                      d.saveCatalog(branchId, products, categories, now);
                    });
}

Task<std::optional<Json>> OfflineDb::loadBranchCatalog(std::string branchId) {
  return onWorker(impl_, worker_, [branchId](Impl& d) { return d.loadCatalog(branchId); });
}

Task<void> OfflineDb::addBackCatalogStock(std::string branchId, Json items) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [branchId, items = std::move(items), now](Impl& d) {
    sql::Transaction tx(*d.conn);
    if (!d.hasCatalog(branchId)) return;
    if (items.is_array())
      for (const auto& item : items)
        if (auto it = item.find("productId"); item.is_object() && it != item.end() && it->is_string()) {
          double q = numberOr0(item, "quantity");
          d.adjustStock(branchId, it->get<std::string>(), [q](double stock) { return stock + q; });
        }
    d.stampCatalog(branchId, now);
    tx.commit();
  });
}

Task<void> OfflineDb::saveCatalogProducts(std::string branchId, Json changedProducts) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [branchId, changed = std::move(changedProducts), now](Impl& d) {
    sql::Transaction tx(*d.conn);
    if (!d.hasCatalog(branchId)) return;
    sql::Statement upd(*d.conn, "UPDATE " + quoted(kCatalogProducts) +
                                    " SET record = ?3 WHERE branchId = ?1 AND productId = ?2");
    if (changed.is_array())
      for (const auto& p : changed)
        if (auto it = p.find("id"); p.is_object() && it != p.end() && it->is_string()) {
          upd.reset();
          upd.bind(1, branchId).bind(2, it->get<std::string>()).bind(3, dumpRecord(p)).run();
        }
    d.stampCatalog(branchId, now);
    tx.commit();
  });
}

// ---------------------------------------------------------------- session, draft, last receipt

Task<void> OfflineDb::saveSessionRecord(Json fields) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [fields = std::move(fields), now](Impl& d) {
    if (!fields.is_object()) throw OfflineDbError("la sesión no es un objeto");
    Json record{{"key", "current"}};
    for (const auto& [k, v] : fields.items())
      if (k != "key" && k != "updatedAt") record[k] = v;
    record["updatedAt"] = now;
    d.put(kSession, "current", record);
  });
}

Task<std::optional<Json>> OfflineDb::loadSessionRecord() {
  return onWorker(impl_, worker_, [](Impl& d) {
    auto record = d.get(kSession, "current");
    if (record) {
      record->erase("key");
      record->erase("updatedAt");
    }
    return record;
  });
}

Task<void> OfflineDb::saveDraft(Json draft) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [draft = std::move(draft), now](Impl& d) mutable {
    auto branchId = keyOf(draft, "branchId");
    draft["updatedAt"] = now;
    d.put(kDraft, branchId, draft);
  });
}

Task<std::optional<Json>> OfflineDb::loadDraft(std::string branchId) {
  return onWorker(impl_, worker_, [branchId](Impl& d) { return d.get(kDraft, branchId); });
}

Task<void> OfflineDb::deleteDraft(std::string branchId) {
  return onWorker(impl_, worker_, [branchId](Impl& d) { d.erase(kDraft, branchId); });
}

Task<void> OfflineDb::saveLastTicket(std::string branchId, Json ticket) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [branchId, ticket = std::move(ticket), now](Impl& d) {
    d.put(kLastTicket, branchId, Json{{"branchId", branchId}, {"ticket", ticket}, {"savedAt", now}});
  });
}

Task<std::optional<Json>> OfflineDb::loadLastTicket(std::string branchId) {
  return onWorker(impl_, worker_, [branchId](Impl& d) { return d.get(kLastTicket, branchId); });
}

// ---------------------------------------------------------------- clear

Task<void> OfflineDb::clearLocalDatabase() {
  auto task = offload(worker_, [impl = impl_] {
    try {
      // Also clears a file of a newer schema: afterwards it is ours again.
      if (!impl->conn) impl->conn = impl->connect();
      auto& c = *impl->conn;
      sql::Transaction tx(c);
      std::vector<std::string> tables;
      {
        sql::Statement st(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (st.step()) tables.push_back(st.text(0));
      }
      for (const auto& t : tables) {
        std::string q = "\"";
        for (char ch : t) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        c.exec("DROP TABLE IF EXISTS " + q + "\"");
      }
      upgradeFrom(c, 0);
      c.exec("PRAGMA user_version = " + std::to_string(kOfflineDbVersion));
      tx.commit();
      return true;
    } catch (const OfflineDbError&) {
      impl->conn.reset();
      throw;
    } catch (const std::exception& e) {
      impl->conn.reset();
      throw OfflineDbError(e.what());
    }
  });
  co_await std::move(task);
}

}  // namespace tallix::offline
