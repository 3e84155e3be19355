#include "offline/offline_db.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <string_view>
#include <unordered_map>
#include <type_traits>
#include <utility>

#include "domain/fields.h"
#include "offline/offline_db_checkpointer.h"
#include "offline/offline_db_sqlite.h"
#include "offline/stock_action_outbox.h"
#include "platform/data_folders.h"
#include "runtime/checked_integer.h"
#include "runtime/clock.h"
#include "runtime/path_text.h"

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
constexpr const char* kShifts = "shifts";
constexpr const char* kShiftJournal = "shift-journal";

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
  c.exec(std::string("CREATE INDEX IF NOT EXISTS \"") + sql::kProductsByBarcode + "\" ON " + quoted(kCatalogProducts) +
         " (branchId, " + sql::kBarcodeOfRecord + ")");
}

// The shift journal beside the schema's stores: made when missing, on every
// open, so an older build that opens the file still finds its own stores as
// they were, and a clear leaves it alone.
void createShiftStores(sql::Connection& c) {
  c.exec("CREATE TABLE IF NOT EXISTS " + quoted(kShifts) +
         " (key TEXT PRIMARY KEY NOT NULL, seq INTEGER NOT NULL, startedAt TEXT NOT NULL, closedAt TEXT,"
         " record TEXT NOT NULL) WITHOUT ROWID");
  // With a rowid: entries are listed in the order they were made.
  c.exec("CREATE TABLE IF NOT EXISTS " + quoted(kShiftJournal) +
         " (key TEXT NOT NULL UNIQUE, shiftId TEXT NOT NULL, at TEXT NOT NULL, record TEXT NOT NULL)");
  c.exec("CREATE INDEX IF NOT EXISTS \"shift-journal-by-shift\" ON " + quoted(kShiftJournal) + " (shiftId)");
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

// Whole results stay integers in the stored JSON (5 - 2 is 3, not 3.0).
Json numberJson(double v) {
  if (v == std::floor(v)) {
    if (auto whole = toInteger<std::int64_t>(v, 9.0e15)) return Json(*whole);
  }
  return Json(v);
}

std::string dumpRecord(const Json& j) { return j.dump(); }

std::uint64_t rowHash(std::string_view text) { return std::hash<std::string_view>{}(text) ^ (text.size() << 1); }

// Work on a large catalog is cut into slices, each its own job on the
// database worker, so a sale queued meanwhile waits for one slice at most
// (a millisecond or two: rows read and parsed, or records written out).
constexpr size_t kSlice = 200;
// Rows written in one transaction by a full save; more than this many
// changed rows are written aside in transactions of this size (see
// stageRows), so a sale queued meanwhile waits for one of them at most.
constexpr size_t kWriteChunk = 100;
// The second key a branch's rows can be stored under, beside its id.
constexpr const char* kOtherRows = "\x1f" "rows";

}  // namespace

struct OfflineDb::Impl {
  std::filesystem::path file;
  // Outlives every connection it watches (members go in reverse order).
  std::unique_ptr<WalCheckpointer> checkpointer;
  std::unique_ptr<sql::Connection> conn;

  // A connection to the file, made private to the user before SQLite creates it.
  std::unique_ptr<sql::Connection> connect() {
    if (!file.empty()) {
      if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
      platform::makePrivateFile(file);
    }
    auto c = std::make_unique<sql::Connection>(pathText(file));
    if (!file.empty()) {
      c->exec("PRAGMA journal_mode=WAL");
      c->exec("PRAGMA synchronous=FULL");
      if (!checkpointer) checkpointer = std::make_unique<WalCheckpointer>(file);
      checkpointer->watch(*c);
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
      // The keyed reads name these indexes; a file without them gets them back.
      createCatalogStore(*c);
    }
    createShiftStores(*c);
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

  // ---- shift journal
  std::optional<Json> openShift() {
    sql::Statement st(*conn, "SELECT record FROM " + quoted(kShifts) + " WHERE closedAt IS NULL ORDER BY seq DESC");
    if (!st.step()) return std::nullopt;
    return parseJsonOrThrow(st.text(0));
  }
  // Shifts are ordered by when they started here, also within one millisecond.
  void putShift(const Json& shift) {
    sql::Statement st(*conn, "INSERT INTO " + quoted(kShifts) +
                                 " (key, seq, startedAt, closedAt, record) VALUES (?1, (SELECT coalesce(max(seq), 0) + 1 FROM " +
                                 quoted(kShifts) + "), ?2, ?3, ?4) ON CONFLICT(key) DO UPDATE"
                                 " SET closedAt = excluded.closedAt, record = excluded.record");
    st.bind(1, keyOf(shift, "id")).bind(2, keyOf(shift, "startedAt"));
    if (auto it = shift.find("closedAt"); it != shift.end() && it->is_string()) st.bind(3, it->get<std::string>());
    st.bind(4, dumpRecord(shift)).run();
  }
  Json startShift(const std::string& loginId, const std::string& now) {
    Json shift{{"id", newClientId("shift")}, {"startedAt", now}, {"loginId", loginId}};
    putShift(shift);
    return shift;
  }
  // Every open shift ends now (there is at most one).
  void closeOpenShifts(const std::string& now) {
    while (auto open = openShift()) {
      (*open)["closedAt"] = now;
      putShift(*open);
    }
  }
  void addShiftEntry(const std::string& shiftId, Json entry, const std::string& now) {
    auto key = keyOf(entry, "key");
    if (!entry.contains("at") || !entry["at"].is_string() || entry["at"].get<std::string>().empty()) entry["at"] = now;
    sql::Statement st(*conn, "INSERT INTO " + quoted(kShiftJournal) +
                                 " (key, shiftId, at, record) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(key) DO NOTHING");
    st.bind(1, key).bind(2, shiftId).bind(3, entry["at"].get<std::string>()).bind(4, dumpRecord(entry)).run();
  }
  // The entry goes to the open shift; one starts when none is open.
  void recordShiftEntry(Json entry, const std::string& now) {
    auto shift = openShift();
    if (!shift) shift = startShift("", now);
    addShiftEntry(keyOf(*shift, "id"), std::move(entry), now);
  }

  // ---- catalog
  // A hash of every stored product row per branch, by position, kept while it
  // matches the file, so a full save writes only the rows that differ.
  std::unordered_map<std::string, std::vector<std::uint64_t>> rowHashes;
  // The key each branch's product rows are stored under, as its header says.
  std::unordered_map<std::string, std::string> rowsKeys;
  // Counts changes to product rows; a slice-by-slice read checks it.
  std::uint64_t catalogWrites = 0;
  // Counts clears; rows written aside before one are gone.
  std::uint64_t clears = 0;

  // What is only known while it matches the file.
  void forgetCatalog() {
    rowHashes.clear();
    rowsKeys.clear();
  }

  bool hasCatalog(const std::string& branchId) {
    sql::Statement st(*conn, "SELECT 1 FROM " + quoted(kCatalog) + " WHERE key = ?1");
    st.bind(1, branchId);
    return st.step();
  }
  // The branch's rows are under its id, or under the other key a full save
  // wrote them aside under (see stageRows); the header says which.
  std::string rowsKey(const std::string& branchId) {
    if (auto it = rowsKeys.find(branchId); it != rowsKeys.end()) return it->second;
    std::string key = branchId;
    if (auto header = get(kCatalog, branchId); header && header->is_object())
      if (auto it = header->find("rows"); it != header->end() && it->is_string()) key = it->get<std::string>();
    rowsKeys[branchId] = key;
    return key;
  }
  std::string otherRowsKey(const std::string& branchId) {
    return rowsKey(branchId) == branchId ? branchId + kOtherRows : branchId;
  }
  void putHeader(const std::string& branchId, const std::string& rows, const Json& categories, const std::string& now) {
    Json header{{"branchId", branchId}, {"categories", categories}, {"syncedAt", now}};
    if (rows != branchId) header["rows"] = rows;
    put(kCatalog, branchId, header);
  }
  void stampCatalog(const std::string& branchId, const std::string& now) {
    auto header = get(kCatalog, branchId);
    if (!header) return;
    (*header)["syncedAt"] = now;
    put(kCatalog, branchId, *header);
  }
  void noteRow(const std::string& branchId, std::int64_t position, std::string_view text) {
    ++catalogWrites;
    auto it = rowHashes.find(branchId);
    if (it == rowHashes.end()) return;
    auto& hashes = it->second;
    if (position >= 0 && static_cast<size_t>(position) < hashes.size()) hashes[static_cast<size_t>(position)] = rowHash(text);
    else if (position >= 0 && static_cast<size_t>(position) == hashes.size()) hashes.push_back(rowHash(text));
    else rowHashes.erase(it);
  }
  void writeRow(const std::string& branchId, std::int64_t position, const std::string& text) {
    sql::Statement upd(*conn, "UPDATE " + quoted(kCatalogProducts) +
                                  " SET record = ?3 WHERE branchId = ?1 AND position = ?2");
    upd.bind(1, rowsKey(branchId)).bind(2, position).bind(3, text).run();
    noteRow(branchId, position, text);
  }
  std::vector<std::pair<std::int64_t, Json>> rowsOf(const std::string& branchId, const std::string& productId) {
    sql::Statement sel(*conn, sql::kStockLookup);
    sel.bind(1, rowsKey(branchId)).bind(2, productId);
    std::vector<std::pair<std::int64_t, Json>> rows;
    while (sel.step()) rows.emplace_back(sel.integer(0), parseJsonOrThrow(sel.text(1)));
    return rows;
  }
  // Applies fn to the stock of every product row with this id; fn answers the new stock.
  template <class F>
  void adjustStock(const std::string& branchId, const std::string& productId, F fn) {
    for (auto& [position, product] : rowsOf(branchId, productId)) {
      product["stockInBranch"] = numberJson(fn(numberField(product, "stockInBranch")));
      writeRow(branchId, position, dumpRecord(product));
    }
  }
  // Writes products[i] at position i under `key`, over any row there.
  void insertRow(sql::Statement& ins, const std::string& key, const Json& products, size_t i) {
    const Json& p = products[i];
    ins.reset();
    ins.bind(1, key).bind(2, static_cast<std::int64_t>(i));
    if (auto it = p.find("id"); p.is_object() && it != p.end() && it->is_string()) ins.bind(3, it->get<std::string>());
    ins.bind(4, dumpRecord(p)).run();
  }
  sql::Statement rowInsert() {
    return sql::Statement(*conn, "INSERT INTO " + quoted(kCatalogProducts) +
                                     " (branchId, position, productId, record) VALUES (?1, ?2, ?3, ?4)"
                                     " ON CONFLICT (branchId, position) DO UPDATE SET productId = ?3, record = ?4");
  }
  // Replaces the rows with the product's id; appends it when there is none and `append`.
  void replaceProduct(const std::string& branchId, const Json& p, bool append) {
    auto it = p.find("id");
    if (!p.is_object() || it == p.end() || !it->is_string()) return;
    auto id = it->get<std::string>();
    auto text = dumpRecord(p);
    auto rows = rowsOf(branchId, id);
    for (const auto& row : rows) writeRow(branchId, row.first, text);
    if (!rows.empty() || !append) return;
    const auto key = rowsKey(branchId);
    std::int64_t position = 0;
    {
      sql::Statement last(*conn, "SELECT max(position) FROM " + quoted(kCatalogProducts) + " WHERE branchId = ?1");
      last.bind(1, key);
      if (last.step() && !last.isNull(0)) position = last.integer(0) + 1;
    }
    sql::Statement ins(*conn, "INSERT INTO " + quoted(kCatalogProducts) +
                                  " (branchId, position, productId, record) VALUES (?1, ?2, ?3, ?4)");
    ins.bind(1, key).bind(2, position).bind(3, id).bind(4, text).run();
    noteRow(branchId, position, text);
  }
  // How many rows saving `products` (hashing to `hashes`) in place would
  // write or delete; every one when the stored rows are not known.
  size_t rowsToWrite(const std::string& branchId, const std::vector<std::uint64_t>& hashes) {
    auto known = rowHashes.find(branchId);
    if (known == rowHashes.end()) return std::numeric_limits<size_t>::max();
    const auto& before = known->second;
    size_t n = before.size() > hashes.size() ? before.size() - hashes.size() : 0;
    for (size_t i = 0; i < hashes.size(); ++i) n += i >= before.size() || before[i] != hashes[i];
    return n;
  }
  // Replaces the branch's rows with `products`, whose row texts hash to
  // `hashes`, in one transaction: only rows that differ from the stored ones
  // are written when those are known, all of them otherwise.
  void saveCatalog(const std::string& branchId, const Json& products, std::vector<std::uint64_t> hashes,
                   const Json& categories, const std::string& now) {
    if (!products.is_array()) throw OfflineDbError("products no es una lista");
    sql::Transaction tx(*conn);
    const auto key = rowsKey(branchId);
    auto known = rowHashes.find(branchId);
    const std::vector<std::uint64_t>* before = known == rowHashes.end() ? nullptr : &known->second;
    sql::Statement del(*conn, "DELETE FROM " + quoted(kCatalogProducts) + " WHERE branchId = ?1 AND position >= ?2");
    del.bind(1, key).bind(2, static_cast<std::int64_t>(before ? products.size() : 0)).run();
    auto ins = rowInsert();
    for (size_t i = 0; i < products.size(); ++i) {
      if (before && i < before->size() && (*before)[i] == hashes[i]) continue;
      insertRow(ins, key, products, i);
    }
    putHeader(branchId, key, categories, now);
    tx.commit();
    ++catalogWrites;
    rowHashes[branchId] = std::move(hashes);
  }

  // Rows aside, and old rows dropped, need not survive a power cut on their
  // own: their commits skip the sync, and the synced commit that points the
  // header at them (or any later one) makes them durable with it, as the
  // log keeps its order. Every other commit syncs.
  struct Unsynced {
    Impl& d;
    explicit Unsynced(Impl& impl) : d(impl) {
      if (!d.file.empty()) d.conn->exec("PRAGMA synchronous=NORMAL");
    }
    ~Unsynced() {
      if (d.file.empty()) return;
      try {
        d.conn->exec("PRAGMA synchronous=FULL");
      } catch (...) {
        // Reopened, and so synced again, by the next operation.
        d.conn.reset();
        d.forgetCatalog();
      }
    }
  };

  // ---- a full save that changes many rows: they go aside, under the
  // branch's other key, in short transactions (sales queued meanwhile go in
  // between), and one short transaction then points the header at them. The
  // copy a reader sees, also after a crash midway, is the previous one whole
  // until then; rows left aside by a crash are dropped by the next such save.
  // Drops up to `count` rows stored under `key`; false once none were left.
  bool dropRows(const std::string& key, size_t count) {
    Unsynced unsynced(*this);
    sql::Transaction tx(*conn);
    sql::Statement del(*conn, "DELETE FROM " + quoted(kCatalogProducts) + " WHERE branchId = ?1 AND position IN (SELECT position FROM " +
                                  quoted(kCatalogProducts) + " WHERE branchId = ?1 ORDER BY position LIMIT ?2)");
    del.bind(1, key).bind(2, static_cast<std::int64_t>(count)).run();
    const auto n = conn->changes();
    tx.commit();
    return n > 0;
  }
  void stageRows(const std::string& key, const Json& products, size_t from, size_t to) {
    Unsynced unsynced(*this);
    sql::Transaction tx(*conn);
    auto ins = rowInsert();
    for (size_t i = from; i < to; ++i) insertRow(ins, key, products, i);
    tx.commit();
  }
  // Makes the rows under `key` the branch's copy.
  void switchRows(const std::string& branchId, const std::string& key, std::vector<std::uint64_t> hashes,
                  const Json& categories, const std::string& now) {
    sql::Transaction tx(*conn);
    putHeader(branchId, key, categories, now);
    tx.commit();
    rowsKeys[branchId] = key;
    ++catalogWrites;
    rowHashes[branchId] = std::move(hashes);
  }

  // One slice of stored rows from `from` on: their hashes, or false when the
  // positions have a gap (then the rows are simply all rewritten).
  bool readHashes(const std::string& branchId, size_t from, size_t count, std::vector<std::uint64_t>& out, bool& done) {
    sql::Statement st(*conn, "SELECT position, record FROM " + quoted(kCatalogProducts) +
                                 " WHERE branchId = ?1 AND position >= ?2 ORDER BY position LIMIT ?3");
    st.bind(1, rowsKey(branchId)).bind(2, static_cast<std::int64_t>(from)).bind(3, static_cast<std::int64_t>(count));
    size_t n = 0;
    while (st.step()) {
      if (st.integer(0) != static_cast<std::int64_t>(out.size())) return false;
      out.push_back(rowHash(st.text(1)));
      ++n;
    }
    done = n < count;
    return true;
  }
  // One slice of the branch's product rows from position `from` on: each
  // row goes to `take`; false once the rows are over.
  bool readSlice(const std::string& branchId, std::int64_t& from, size_t count, const std::function<void(Json)>& take,
                 std::vector<std::uint64_t>& hashes, bool& dense) {
    sql::Statement st(*conn, "SELECT position, record FROM " + quoted(kCatalogProducts) +
                                 " WHERE branchId = ?1 AND position >= ?2 ORDER BY position LIMIT ?3");
    st.bind(1, rowsKey(branchId)).bind(2, from).bind(3, static_cast<std::int64_t>(count));
    size_t n = 0;
    while (st.step()) {
      auto text = st.text(1);
      dense = dense && st.integer(0) == static_cast<std::int64_t>(hashes.size());
      hashes.push_back(rowHash(text));
      from = st.integer(0) + 1;
      take(parseJsonOrThrow(text));
      ++n;
    }
    return n == count;
  }
  std::int64_t rowCount(const std::string& branchId) {
    sql::Statement count(*conn, "SELECT count(*) FROM " + quoted(kCatalogProducts) + " WHERE branchId = ?1");
    count.bind(1, rowsKey(branchId));
    count.step();
    return count.integer(0);
  }
  // The first product in catalog order whose code is `code`, as the whole
  // copy read would have it.
  std::optional<Json> productWithCode(const std::string& branchId, const std::string& code) {
    if (!hasCatalog(branchId)) return std::nullopt;
    sql::Statement st(*conn, "SELECT record FROM " + quoted(kCatalogProducts) + " INDEXED BY \"" +
                                 sql::kProductsByBarcode + "\" WHERE branchId = ?1 AND " + sql::kBarcodeOfRecord +
                                 " = ?2 ORDER BY position");
    st.bind(1, rowsKey(branchId)).bind(2, code);
    while (st.step()) {
      auto p = parseJsonOrThrow(st.text(0));
      if (auto it = p.find("barcode"); p.is_object() && it != p.end() && it->is_string() && *it == code) return p;
    }
    return std::nullopt;
  }
  std::optional<Json> loadCatalog(const std::string& branchId) {
    auto header = get(kCatalog, branchId);
    if (!header) return std::nullopt;
    Json products = Json::array();
    sql::Statement st(*conn, "SELECT position, record FROM " + quoted(kCatalogProducts) +
                                 " WHERE branchId = ?1 ORDER BY position");
    st.bind(1, rowsKey(branchId));
    std::vector<std::uint64_t> hashes;
    bool dense = true;
    while (st.step()) {
      auto text = st.text(1);
      dense = dense && st.integer(0) == static_cast<std::int64_t>(hashes.size());
      hashes.push_back(rowHash(text));
      products.push_back(parseJsonOrThrow(text));
    }
    if (dense) rowHashes[branchId] = std::move(hashes);
    Json out{{"branchId", branchId}, {"products", std::move(products)}};
    out["categories"] = header->value("categories", Json::array());
    out["syncedAt"] = header->value("syncedAt", Json());
    return out;
  }
};

// Touched on the core loop only, so the events live and die there.
struct OfflineDb::CatalogOrder {
  std::shared_ptr<Event> last;  // ends when the latest catalog write asked for has ended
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
      // A rolled-back write may have noted rows it did not keep.
      impl->forgetCatalog();
      throw;
    } catch (const std::exception& e) {
      impl->forgetCatalog();
      throw OfflineDbError(e.what());
    }
  };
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

// Catalog writes take effect in the order they were asked for (a product
// looked up right after a catalog load lands after that load), each waiting
// for the one before; sales never wait for them.
template <class Make>
Task<void> inCatalogOrder(std::shared_ptr<OfflineDb::CatalogOrder> order, Make make) {
  auto ex = co_await asio::this_coro::executor;
  auto mine = std::make_shared<Event>(ex);
  auto previous = std::exchange(order->last, mine);
  struct Release {
    std::shared_ptr<Event> done;
    ~Release() { done->set(); }
  } release{mine};
  if (previous) co_await previous->wait();
  auto task = make();
  co_await std::move(task);
}

// A full catalog save: the new rows' hashes, the stored rows' slice by slice
// when not known yet, then one short transaction that writes the rows that
// differ, or, when many do, the rows written aside and switched to.
Task<void> saveInSlices(std::shared_ptr<OfflineDb::Impl> impl, asio::any_io_executor worker, std::string branchId,
                        Json products, Json categories, std::string now) {
  using Impl = OfflineDb::Impl;
  if (!products.is_array()) throw OfflineDbError("products no es una lista");
  const size_t n = products.size();
  std::vector<std::uint64_t> hashes(n);
  {
    // The new rows' hashes need no database: they are worked out on a thread
    // of their own, so sales queued meanwhile do not wait behind them.
    Worker hasher("catalog-hash");
    auto hash = offload(hasher.executor(), [&products, &hashes, n] {
      try {
        for (size_t i = 0; i < n; ++i) hashes[i] = rowHash(dumpRecord(products[i]));
      } catch (const std::exception& e) {
        throw OfflineDbError(e.what());
      }
      return true;
    });
    co_await std::move(hash);
  }
  // A change to the rows while they are read makes them unknown again (then
  // every row is written).
  auto known = onWorker(impl, worker, [branchId](Impl& d) {
    return std::make_pair(d.rowHashes.count(branchId) > 0, d.catalogWrites);
  });
  auto [haveHashes, writesBefore] = co_await std::move(known);
  if (!haveHashes) {
    auto stored = std::make_shared<std::vector<std::uint64_t>>();
    bool done = false, dense = true;
    for (size_t from = 0; !done && dense; from += kSlice) {
      auto slice = onWorker(impl, worker, [branchId, stored, from, &done](Impl& d) {
        return d.readHashes(branchId, from, kSlice, *stored, done);
      });
      dense = co_await std::move(slice);
    }
    auto install = onWorker(impl, worker, [branchId, stored, dense, w = writesBefore](Impl& d) {
      if (dense && d.catalogWrites == w && !d.rowHashes.count(branchId)) d.rowHashes[branchId] = std::move(*stored);
    });
    co_await std::move(install);
  }
  auto inPlace = onWorker(impl, worker, [&](Impl& d) {
    if (d.rowsToWrite(branchId, hashes) > kWriteChunk) return false;
    d.saveCatalog(branchId, products, std::move(hashes), categories, now);
    return true;
  });
  if (co_await std::move(inPlace)) co_return;

  // Many rows change: they go aside and the header then points at them.
  // A clear meanwhile drops what went aside, so it starts again.
  for (;;) {
    auto start = onWorker(impl, worker, [&](Impl& d) { return std::make_pair(d.otherRowsKey(branchId), d.clears); });
    auto [key, clears] = co_await std::move(start);
    for (bool more = true; more;) {
      auto drop = onWorker(impl, worker, [&, key = key](Impl& d) { return d.dropRows(key, kWriteChunk); });
      more = co_await std::move(drop);
    }
    bool cleared = false;
    for (size_t from = 0; from < n && !cleared; from += kWriteChunk) {
      auto stage = onWorker(impl, worker, [&, key = key, clears = clears](Impl& d) {
        if (d.clears != clears) return false;
        d.stageRows(key, products, from, std::min(n, from + kWriteChunk));
        return true;
      });
      cleared = !co_await std::move(stage);
    }
    if (cleared) continue;
    auto swap = onWorker(impl, worker, [&, key = key, clears = clears](Impl& d) -> std::optional<std::string> {
      if (d.clears != clears) return std::nullopt;
      auto previous = d.rowsKey(branchId);
      d.switchRows(branchId, key, std::move(hashes), categories, now);
      return previous;
    });
    auto previous = co_await std::move(swap);
    if (!previous) continue;
    // The previous rows go in the same steps; the copy is saved already, and
    // whatever stays behind is dropped by the next such save.
    try {
      for (bool more = true; more;) {
        auto drop = onWorker(impl, worker, [&](Impl& d) { return d.dropRows(*previous, kWriteChunk); });
        more = co_await std::move(drop);
      }
    } catch (const OfflineDbError&) {
    }
    co_return;
  }
}

}  // namespace

OfflineDb::OfflineDb(std::filesystem::path file, boost::asio::any_io_executor dbWorker)
    : impl_(std::make_shared<Impl>()), order_(std::make_shared<CatalogOrder>()), worker_(std::move(dbWorker)) {
  impl_->file = std::move(file);
}

OfflineDb::~OfflineDb() = default;

// ---------------------------------------------------------------- sale outbox

Task<std::int64_t> OfflineDb::enqueueOfflineSale(Json sale, Json items, Json shiftEntry) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [sale = std::move(sale), items = std::move(items), shiftEntry = std::move(shiftEntry),
                                   now](Impl& d) mutable {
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
            sold[it->get<std::string>()] = numberField(item, "quantity");
      for (const auto& [productId, quantity] : sold) {
        if (quantity == 0) continue;
        d.adjustStock(branchId, productId, [q = quantity](double stock) { return std::max(0.0, stock - q); });
      }
      d.stampCatalog(branchId, now);
    }

    if (!shiftEntry.is_null()) {
      shiftEntry["ticketNumber"] = kProvisionalTicketBase + n;
      shiftEntry["provisional"] = true;
      d.recordShiftEntry(std::move(shiftEntry), now);
    }

    tx.commit();
    return kProvisionalTicketBase + n;
  });
}

Task<OfflineDb::Durability> OfflineDb::durability() {
  return onWorker(impl_, worker_, [](Impl& d) {
    Durability out;
    sql::Statement mode(*d.conn, "PRAGMA journal_mode");
    if (mode.step()) out.journalMode = mode.text(0);
    sql::Statement sync(*d.conn, "PRAGMA synchronous");
    if (sync.step()) out.synchronous = static_cast<int>(sync.integer(0));
    return out;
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
  return inCatalogOrder(order_, [impl = impl_, worker = worker_, branchId = std::move(branchId),
                                products = std::move(products), categories = std::move(categories),
                                now = isoNow()]() mutable {
    return saveInSlices(impl, worker, std::move(branchId), std::move(products), std::move(categories), now);
  });
}

Task<std::optional<Json>> OfflineDb::loadBranchCatalog(std::string branchId) {
  return onWorker(impl_, worker_, [branchId](Impl& d) { return d.loadCatalog(branchId); });
}

Task<std::optional<Json>> OfflineDb::readBranchCatalog(std::string branchId, std::function<void(size_t)> begin,
                                                       std::function<void(Json)> take) {
  auto impl = impl_;
  auto worker = worker_;
  // Shared with the jobs: they may outlive this frame.
  auto sink = std::make_shared<std::function<void(Json)>>(std::move(take));
  for (;;) {
    auto start = onWorker(impl, worker, [branchId](Impl& d) {
      auto header = d.get(kCatalog, branchId);
      return std::make_tuple(header, static_cast<size_t>(d.rowCount(branchId)), d.catalogWrites);
    });
    auto [header, rows, writes] = co_await std::move(start);
    if (!header) co_return std::nullopt;
    begin(rows);
    struct Progress {
      std::int64_t from = 0;
      std::vector<std::uint64_t> hashes;
      bool dense = true;
      bool changed = false;
    };
    auto progress = std::make_shared<Progress>();
    for (bool more = true; more && !progress->changed;) {
      auto slice = onWorker(impl, worker, [branchId, progress, sink, w = writes](Impl& d) {
        if (d.catalogWrites != w) {
          progress->changed = true;
          return false;
        }
        return d.readSlice(branchId, progress->from, kSlice, *sink, progress->hashes, progress->dense);
      });
      more = co_await std::move(slice);
    }
    if (progress->changed) continue;
    auto finish = onWorker(impl, worker, [branchId, progress, w = writes](Impl& d) {
      if (d.catalogWrites != w) return false;
      if (progress->dense) d.rowHashes[branchId] = std::move(progress->hashes);
      return true;
    });
    if (!co_await std::move(finish)) continue;
    Json out{{"branchId", branchId}};
    out["categories"] = header->value("categories", Json::array());
    out["syncedAt"] = header->value("syncedAt", Json());
    co_return out;
  }
}

Task<std::optional<Json>> OfflineDb::findCatalogProduct(std::string branchId, std::string code) {
  return onWorker(impl_, worker_, [branchId, code](Impl& d) { return d.productWithCode(branchId, code); });
}

Task<void> OfflineDb::addBackCatalogStock(std::string branchId, Json items) {
  auto now = isoNow();
  return inCatalogOrder(order_, [impl = impl_, worker = worker_, branchId, items = std::move(items), now]() mutable {
    return onWorker(impl, worker, [branchId, items = std::move(items), now](Impl& d) {
    sql::Transaction tx(*d.conn);
    if (!d.hasCatalog(branchId)) return;
    if (items.is_array())
      for (const auto& item : items)
        if (auto it = item.find("productId"); item.is_object() && it != item.end() && it->is_string()) {
          double q = numberField(item, "quantity");
          d.adjustStock(branchId, it->get<std::string>(), [q](double stock) { return stock + q; });
        }
    d.stampCatalog(branchId, now);
    tx.commit();
    });
  });
}

Task<void> OfflineDb::saveCatalogProducts(std::string branchId, Json changedProducts) {
  return writeCatalogProducts(std::move(branchId), std::move(changedProducts), false);
}

Task<void> OfflineDb::putCatalogProducts(std::string branchId, Json products) {
  return writeCatalogProducts(std::move(branchId), std::move(products), true);
}

Task<void> OfflineDb::writeCatalogProducts(std::string branchId, Json products, bool append) {
  auto now = isoNow();
  return inCatalogOrder(order_, [impl = impl_, worker = worker_, branchId, products = std::move(products), append,
                                now]() mutable {
    return onWorker(impl, worker, [branchId, products = std::move(products), append, now](Impl& d) {
      sql::Transaction tx(*d.conn);
      if (!d.hasCatalog(branchId)) return;
      if (products.is_array())
        for (const auto& p : products) d.replaceProduct(branchId, p, append);
      d.stampCatalog(branchId, now);
      tx.commit();
    });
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

// ---------------------------------------------------------------- shift journal

Task<Json> OfflineDb::beginShift(std::string loginId, std::string keepSince) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [loginId, keepSince, now](Impl& d) {
    sql::Transaction tx(*d.conn);
    {
      sql::Statement old(*d.conn, "DELETE FROM " + quoted(kShiftJournal) + " WHERE at < ?1");
      old.bind(1, keepSince).run();
      sql::Statement closed(*d.conn, "DELETE FROM " + quoted(kShifts) + " WHERE closedAt IS NOT NULL AND closedAt < ?1");
      closed.bind(1, keepSince).run();
    }
    auto open = d.openShift();
    if (open && textField(*open, "loginId") == loginId) {
      tx.commit();
      return *open;
    }
    // A shift started by an entry before anyone was known becomes this cashier's.
    if (open && textField(*open, "loginId").empty()) {
      (*open)["loginId"] = loginId;
      d.putShift(*open);
      tx.commit();
      return *open;
    }
    d.closeOpenShifts(now);
    auto shift = d.startShift(loginId, now);
    tx.commit();
    return shift;
  });
}

Task<void> OfflineDb::recordShiftEntry(Json entry) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [entry = std::move(entry), now](Impl& d) mutable {
    sql::Transaction tx(*d.conn);
    d.recordShiftEntry(std::move(entry), now);
    tx.commit();
  });
}

Task<Json> OfflineDb::loadShift() {
  return onWorker(impl_, worker_, [](Impl& d) {
    Json out{{"shift", nullptr}, {"entries", Json::array()}, {"lastOpeningFloat", nullptr}};
    if (auto open = d.openShift()) {
      sql::Statement st(*d.conn, "SELECT record FROM " + quoted(kShiftJournal) +
                                     " WHERE shiftId = ?1 ORDER BY rowid");
      st.bind(1, keyOf(*open, "id"));
      while (st.step()) out["entries"].push_back(parseJsonOrThrow(st.text(0)));
      out["shift"] = std::move(*open);
    }
    sql::Statement last(*d.conn, "SELECT record FROM " + quoted(kShifts) +
                                     " WHERE closedAt IS NOT NULL ORDER BY closedAt DESC, seq DESC");
    while (last.step()) {
      auto shift = parseJsonOrThrow(last.text(0));
      if (auto it = shift.find("openingFloat"); it != shift.end() && it->is_number()) {
        out["lastOpeningFloat"] = *it;
        break;
      }
    }
    return out;
  });
}

Task<void> OfflineDb::updateShift(Json fields) {
  return onWorker(impl_, worker_, [fields = std::move(fields)](Impl& d) {
    sql::Transaction tx(*d.conn);
    auto open = d.openShift();
    if (!open) return;
    for (const auto& [k, v] : fields.items())
      if (k != "id" && k != "startedAt" && k != "closedAt") (*open)[k] = v;
    d.putShift(*open);
    tx.commit();
  });
}

Task<void> OfflineDb::endShift(Json fields) {
  auto now = isoNow();
  return onWorker(impl_, worker_, [fields = std::move(fields), now](Impl& d) {
    sql::Transaction tx(*d.conn);
    auto open = d.openShift();
    if (!open) return;
    for (const auto& [k, v] : fields.items())
      if (k != "id" && k != "startedAt" && k != "closedAt") (*open)[k] = v;
    (*open)["closedAt"] = now;
    d.putShift(*open);
    d.closeOpenShifts(now);
    tx.commit();
  });
}

// ---------------------------------------------------------------- clear

Task<void> OfflineDb::clearLocalDatabase() {
  auto task = offload(worker_, [impl = impl_] {
    try {
      // Also clears a file of a newer schema: afterwards it is ours again.
      if (!impl->conn) impl->conn = impl->connect();
      auto& c = *impl->conn;
      impl->forgetCatalog();
      ++impl->catalogWrites;
      ++impl->clears;
      sql::Transaction tx(c);
      std::vector<std::string> tables;
      {
        sql::Statement st(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (st.step())
          if (auto name = st.text(0); name != kShifts && name != kShiftJournal) tables.push_back(std::move(name));
      }
      for (const auto& t : tables) {
        std::string q = "\"";
        for (char ch : t) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        c.exec("DROP TABLE IF EXISTS " + q + "\"");
      }
      upgradeFrom(c, 0);
      createShiftStores(c);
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
