/*
 * Keeps the shop's data in SQLite and reads it back as structs or JSON. Opening creates the
 * tables, and seed() fills an empty database once, in one transaction. Each group of readers
 * shares a SELECT text and a function that picks columns by position, so those two must change
 * together. Stock is held per product and branch, while a bundle's stock is worked out from its
 * components, in products() for the catalog and in changeStock() after a change.
 * stockConsumption() gives amounts used as positive numbers, whereas changeStock() adds what it is
 * given, so a deduction must be negated in between.
 */
#include "store.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <set>

#include "catalog_generator.h"
#include "credentials.h"

namespace tallix::devserver {

// UTC with a fixed width for every field, so that comparing two of these texts also compares their
// times.
std::string nowIso() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // Keeps the part below one second: 1005 ms after the epoch leaves 5, printed as ".005Z", while
  // the seconds come from t.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// A missing barcode is sent as an explicit null, but the bundle and promotion keys are left out
// when they do not apply. The promotion needs a minimum of 2 or more and a pack price, the same
// condition linePrice() uses.
Json Product::toJson() const {
  Json j = {{"id", id},
            {"name", name},
            {"barcode", barcode ? Json(*barcode) : Json(nullptr)},
            {"salePrice", salePrice},
            {"stockInBranch", stock},
            {"soldByWeight", soldByWeight},
            {"categoryId", categoryId},
            {"category", {{"id", categoryId}, {"name", categoryName}}},
            {"cardSurcharge", cardSurcharge}};
  if (isBundle()) {
    Json items = Json::array();
    for (const auto& b : bundleItems) items.push_back({{"componentProductId", b.componentProductId}, {"quantity", b.quantity}});
    j["bundleItems"] = items;
  }
  if (promoMinQuantity >= 2 && promoPackPrice) {
    j["promoMinQuantity"] = promoMinQuantity;
    j["promoPackPrice"] = *promoPackPrice;
  }
  return j;
}

Store::Store(const std::string& path) : db_(path) { createSchema(); }

void Store::createSchema() {
  // Runs at each start; IF NOT EXISTS leaves present tables as they are, so a changed column here
  // does not reach an existing data file. seed() and other writers insert by position, without
  // column names, so the order and number of columns must match theirs.
  db_.exec(R"SQL(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS branches (id TEXT PRIMARY KEY, sort INTEGER, name TEXT NOT NULL,
  is_store INTEGER NOT NULL, commune TEXT, address TEXT);
CREATE TABLE IF NOT EXISTS registers (id TEXT PRIMARY KEY, sort INTEGER, branch_id TEXT NOT NULL REFERENCES branches(id),
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS register_devices (device_id TEXT NOT NULL, branch_id TEXT NOT NULL,
  register_id TEXT NOT NULL REFERENCES registers(id), PRIMARY KEY (device_id, branch_id));
CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE, full_name TEXT NOT NULL, role TEXT NOT NULL,
  see_exact_stock INTEGER NOT NULL, password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user_branches (user_id TEXT NOT NULL REFERENCES users(id),
  branch_id TEXT NOT NULL REFERENCES branches(id), sort INTEGER, PRIMARY KEY (user_id, branch_id));
CREATE TABLE IF NOT EXISTS tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
  branch_id TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS bridge_codes (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, created_at TEXT NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS categories (id TEXT PRIMARY KEY, sort INTEGER, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS products (id TEXT PRIMARY KEY, sort INTEGER, name TEXT NOT NULL, barcode TEXT UNIQUE,
  sale_price REAL NOT NULL, category_id TEXT, sold_by_weight INTEGER NOT NULL, card_surcharge REAL NOT NULL,
  promo_min_quantity INTEGER NOT NULL, promo_pack_price REAL, bundle_items TEXT);
CREATE TABLE IF NOT EXISTS stock (product_id TEXT NOT NULL, branch_id TEXT NOT NULL, quantity REAL NOT NULL,
  PRIMARY KEY (product_id, branch_id));
CREATE TABLE IF NOT EXISTS sales (id TEXT PRIMARY KEY, client_sale_id TEXT NOT NULL UNIQUE,
  ticket_number INTEGER NOT NULL, branch_id TEXT NOT NULL, register_id TEXT, user_id TEXT NOT NULL,
  payment_method TEXT NOT NULL, payment_breakdown TEXT, subtotal REAL NOT NULL, card_extra REAL NOT NULL,
  credit_extra REAL NOT NULL, total REAL NOT NULL, created_at TEXT NOT NULL, received_at TEXT NOT NULL,
  voided_at TEXT, response TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS sales_by_branch ON sales (branch_id, created_at);
CREATE TABLE IF NOT EXISTS sale_items (id TEXT PRIMARY KEY, sale_id TEXT NOT NULL REFERENCES sales(id),
  line INTEGER NOT NULL, product_id TEXT NOT NULL, quantity REAL NOT NULL, unit_price REAL NOT NULL,
  subtotal REAL NOT NULL, returned_quantity REAL NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS sale_items_by_sale ON sale_items (sale_id, line);
CREATE TABLE IF NOT EXISTS returns (id TEXT PRIMARY KEY, sale_id TEXT NOT NULL, user_id TEXT NOT NULL,
  items TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS consumptions (id TEXT PRIMARY KEY, client_action_id TEXT NOT NULL UNIQUE,
  branch_id TEXT NOT NULL, user_id TEXT NOT NULL, motive TEXT, note TEXT, items TEXT NOT NULL,
  created_at TEXT NOT NULL, response TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cash_expenses (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL, register_id TEXT,
  user_id TEXT NOT NULL, amount INTEGER NOT NULL, reason TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS notifications (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,
  message TEXT NOT NULL, data TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS orders (id TEXT PRIMARY KEY, sort INTEGER, customer_name TEXT NOT NULL,
  customer_phone TEXT, total REAL NOT NULL, fulfillment_type TEXT NOT NULL, status TEXT NOT NULL,
  delivery_zone TEXT, customer_commune TEXT, customer_address TEXT, fulfillment_branch_id TEXT,
  suggested_branch_id TEXT, items TEXT NOT NULL, notes TEXT, pickup_code TEXT NOT NULL, updated_at TEXT);
)SQL");
}

// seed() writes this row last and in the same transaction as the data, so it exists only after a
// complete seeding.
bool Store::isSeeded() {
  auto st = db_.prepare("SELECT 1 FROM meta WHERE key = 'seeded'");
  return st.step();
}

// Fields read with at() are required and throw when absent, which rolls everything back; those
// read with value() have defaults. Foreign keys are enforced, so branches go in before registers,
// and branches and users before user_branches. A second call fails on the existing "organization"
// key.
void Store::seed(const Json& seed, int extraProducts) {
  Database::Transaction tx(db_);
  db_.run("INSERT INTO meta (key, value) VALUES ('organization', ?)", seed.at("organization").dump());
  db_.run("INSERT INTO meta (key, value) VALUES ('receiptInfo', ?)", seed.at("receiptInfo").dump());
  // Counts up from 1 so that the readers, which order by sort, return rows in the order of the
  // seed file.
  int sort = 0;
  for (const auto& b : seed.at("branches"))
    db_.run("INSERT INTO branches VALUES (?, ?, ?, ?, ?, ?)", b.at("id").get<std::string>(), ++sort,
            b.at("name").get<std::string>(), b.value("isStore", false), b.value("commune", ""),
            b.value("address", ""));
  sort = 0;
  for (const auto& r : seed.at("registers"))
    db_.run("INSERT INTO registers VALUES (?, ?, ?, ?)", r.at("id").get<std::string>(), ++sort,
            r.at("branchId").get<std::string>(), r.at("name").get<std::string>());
  for (const auto& u : seed.at("users")) {
    std::string id = u.at("id");
    db_.run("INSERT INTO users VALUES (?, ?, ?, ?, ?, ?, ?)", id, u.at("username").get<std::string>(),
            u.at("email").get<std::string>(), u.at("fullName").get<std::string>(), u.at("role").get<std::string>(),
            u.value("seeExactStock", false), hashPassword(u.at("password").get<std::string>()));
    // Numbered afresh for each user; readUser() sorts by it, so a user's branches keep the order
    // given in the seed.
    int bsort = 0;
    Json assigned = u.value("branches", Json::array());
    for (const auto& b : assigned)
      db_.run("INSERT INTO user_branches VALUES (?, ?, ?)", id, b.get<std::string>(), ++bsort);
  }
  sort = 0;
  for (const auto& c : seed.at("categories"))
    db_.run("INSERT INTO categories VALUES (?, ?, ?)", c.at("id").get<std::string>(), ++sort,
            c.at("name").get<std::string>());
  // A copy, since seed is const and the generated products are appended. They continue the same
  // sort count and so come after the seed's own.
  Json products = seed.at("products");
  if (extraProducts > 0)
    for (auto& p : generateProducts(extraProducts, 1, seed.at("branches"))) products.push_back(std::move(p));
  // Statements prepared once: generated catalogs can hold many thousands of rows.
  auto insertProduct = db_.prepare("INSERT INTO products VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto insertStock = db_.prepare("INSERT INTO stock VALUES (?, ?, ?)");
  sort = 0;
  for (const auto& p : products) {
    std::string id = p.at("id");
    // Stays NULL when the seed has no barcode text. The column is UNIQUE, but SQLite allows any
    // number of NULLs, so several products can go without one.
    std::optional<std::string> barcode;
    if (p.contains("barcode") && p["barcode"].is_string()) barcode = p["barcode"].get<std::string>();
    std::optional<double> pack;
    if (p.contains("promoPackPrice")) pack = p["promoPackPrice"].get<double>();
    std::optional<std::string> bundle;
    if (p.contains("bundleItems")) bundle = p["bundleItems"].dump();
    // SQLite refuses new bindings on a statement that has run until it is reset. On the first pass
    // this has no effect.
    insertProduct.reset();
    insertProduct
        .bindAll(id, ++sort, p.at("name").get<std::string>(), barcode, p.at("salePrice").get<double>(),
                 p.value("categoryId", ""), p.value("soldByWeight", false), p.value("cardSurcharge", 0.0),
                 p.value("promoMinQuantity", 0), pack, bundle)
        .run();
    // Held in a variable because items() only refers to the object; called on a temporary in the
    // loop header, it would be left dangling. Branches not listed get no row, which the product
    // query reads as 0.
    Json stock = p.value("stock", Json::object());
    for (const auto& [branchId, qty] : stock.items()) {
      insertStock.reset();
      insertStock.bindAll(id, branchId, qty.get<double>()).run();
    }
  }
  sort = 0;
  Json orders = seed.value("orders", Json::array());
  for (const auto& o : orders)
    db_.run("INSERT INTO orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", o.at("id").get<std::string>(),
            ++sort, o.at("customerName").get<std::string>(), o.value("customerPhone", ""),
            o.at("total").get<double>(), o.at("fulfillmentType").get<std::string>(),
            o.at("status").get<std::string>(), o.value("deliveryZone", ""), o.value("customerCommune", ""),
            o.value("customerAddress", ""),
            o.contains("fulfillmentBranchId") ? std::optional<std::string>(o["fulfillmentBranchId"]) : std::nullopt,
            o.contains("suggestedBranchId") ? std::optional<std::string>(o["suggestedBranchId"]) : std::nullopt,
            o.at("items").dump(), o.value("notes", ""), o.at("pickupCode").get<std::string>(), nowIso());
  // The marker isSeeded() looks for. Any exception before the commit below undoes it together with
  // the data.
  db_.run("INSERT INTO meta (key, value) VALUES ('seeded', ?)", nowIso());
  tx.commit();
}

// Gives an empty object when the database has not been seeded.
Json Store::organization() {
  auto st = db_.prepare("SELECT value FROM meta WHERE key = 'organization'");
  return st.step() ? parseJsonOrThrow(st.text(0)) : Json::object();
}

Json Store::receiptInfo() {
  auto st = db_.prepare("SELECT value FROM meta WHERE key = 'receiptInfo'");
  return st.step() ? parseJsonOrThrow(st.text(0)) : Json::object();
}

namespace {
// Columns 0 to 4 follow the order in kBranchColumns below.
Branch readBranch(Statement& st) {
  return Branch{st.text(0), st.text(1), st.i64(2) != 0, st.text(3), st.text(4)};
}
constexpr const char* kBranchColumns = "SELECT id, name, is_store, commune, address FROM branches";
}  // namespace

std::vector<Branch> Store::branches() {
  std::vector<Branch> out;
  auto st = db_.prepare(std::string(kBranchColumns) + " ORDER BY sort");
  while (st.step()) out.push_back(readBranch(st));
  return out;
}

std::optional<Branch> Store::branch(const std::string& id) {
  auto st = db_.prepare(std::string(kBranchColumns) + " WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return readBranch(st);
}

namespace {
// Fills the user from columns 0 to 5 and the branch list from a second query. That query has its
// own statement, so the row in st stays current and userByLogin() can still read column 6, the
// password hash, which User does not carry.
User readUser(Database& db, Statement& st) {
  User u{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.i64(5) != 0, {}};
  auto bs = db.prepare("SELECT branch_id FROM user_branches WHERE user_id = ? ORDER BY sort");
  bs.bind(1, u.id);
  while (bs.step()) u.branchIds.push_back(bs.text(0));
  return u;
}
constexpr const char* kUserColumns =
    "SELECT id, username, email, full_name, role, see_exact_stock, password_hash FROM users";
}  // namespace

std::optional<User> Store::user(const std::string& id) {
  auto st = db_.prepare(std::string(kUserColumns) + " WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return readUser(db_, st);
}

// ?1 appears twice but is bound once, so one text is tried as username and as e-mail. Both columns
// are declared NOCASE, so "CAJERO" finds "cajero"; SQLite folds only ASCII letters this way.
std::optional<std::pair<User, std::string>> Store::userByLogin(const std::string& login) {
  auto st = db_.prepare(std::string(kUserColumns) + " WHERE username = ?1 OR email = ?1");
  st.bind(1, login);
  if (!st.step()) return std::nullopt;
  // The hash travels beside the user, which leaves the password check to the caller.
  return std::make_pair(readUser(db_, st), st.text(6));
}

// Admins get all branches, others just those assigned to them, in the sort order of branches().
// storesOnly drops the non-stores for both.
std::vector<Branch> Store::branchesFor(const User& user, bool storesOnly) {
  std::vector<Branch> out;
  for (auto& b : branches()) {
    if (storesOnly && !b.isStore) continue;
    bool assigned = std::find(user.branchIds.begin(), user.branchIds.end(), b.id) != user.branchIds.end();
    // Moving is fine here because b belongs to the temporary list that branches() returned.
    if (user.isAdmin() || assigned) out.push_back(std::move(b));
  }
  return out;
}

// storesOnly is set for admins alone. An admin may therefore use any store but no other branch,
// while another user may use whatever is assigned, store or not.
bool Store::mayUseBranch(const User& user, const std::string& branchId) {
  for (const auto& b : branchesFor(user, user.isAdmin()))
    if (b.id == branchId) return true;
  return false;
}

// The indexes 0 to 11 follow the select list in kProductColumns.
Product Store::readProduct(Statement& st) {
  Product p;
  p.id = st.text(0);
  p.name = st.text(1);
  p.barcode = st.optText(2);
  p.salePrice = st.real(3);
  p.categoryId = st.text(4);
  p.categoryName = st.text(5);
  p.soldByWeight = st.i64(6) != 0;
  p.cardSurcharge = st.real(7);
  p.promoMinQuantity = static_cast<int>(st.i64(8));
  // Checked for NULL because real() would turn it into 0, and toJson() would then offer a pack for
  // 0 pesos.
  if (!st.isNull(9)) p.promoPackPrice = st.real(9);
  if (!st.isNull(10))
    for (const auto& b : parseJsonOrThrow(st.text(10)))
      p.bundleItems.push_back({b.at("componentProductId").get<std::string>(), b.at("quantity").get<double>()});
  p.stock = st.real(11);
  return p;
}

namespace {
// The LEFT JOINs keep products that have no category or no stock row. The branch test belongs in
// the ON clause: in a WHERE it would drop products without stock in that branch. ?1 is the branch,
// so text added by callers numbers its own parameters from ?2.
constexpr const char* kProductColumns =
    "SELECT p.id, p.name, p.barcode, p.sale_price, p.category_id, COALESCE(c.name, ''), p.sold_by_weight, "
    "p.card_surcharge, p.promo_min_quantity, p.promo_pack_price, p.bundle_items, COALESCE(s.quantity, 0) "
    "FROM products p LEFT JOIN categories c ON c.id = p.category_id "
    "LEFT JOIN stock s ON s.product_id = p.id AND s.branch_id = ?1";

// The scarcest component decides. With 2 of A (stock 7) and 1 of B (stock 5), A allows floor(3.5)
// = 3 and B allows 5, so the answer is 3. A component that is unknown or itself a bundle counts as
// 0, which makes the whole bundle 0.
double bundleStock(const Product& bundle, const std::map<std::string, const Product*>& byId) {
  double best = -1;
  for (const auto& item : bundle.bundleItems) {
    auto it = byId.find(item.componentProductId);
    double stock = (it == byId.end() || it->second->isBundle()) ? 0 : it->second->stock;
    // Anything below 1 is taken as 1, which also rules out a division by zero.
    double per = item.quantity < 1 ? 1 : item.quantity;
    double can = std::floor(stock / per);
    // best starts at -1 to mean that no component has been seen yet, since 0 is a real result.
    best = best < 0 ? can : std::min(best, can);
  }
  return best < 0 ? 0 : best;
}
}  // namespace

std::vector<Product> Store::products(const std::string& branchId) {
  std::vector<Product> out;
  auto st = db_.prepare(std::string(kProductColumns) + " ORDER BY p.sort");
  st.bind(1, branchId);
  while (st.step()) out.push_back(readProduct(st));
  // The map points into out, so nothing may be added to out from here on.
  std::map<std::string, const Product*> byId;
  for (const auto& p : out) byId[p.id] = &p;
  std::vector<double> derived(out.size(), 0);
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].isBundle()) derived[i] = bundleStock(out[i], byId);
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].isBundle()) out[i].stock = derived[i];
  return out;
}

// ?2 is used for the id because the shared query already takes ?1 for the branch. A bundle's stock
// is not derived here, unlike in products().
std::optional<Product> Store::product(const std::string& id) {
  auto st = db_.prepare(std::string(kProductColumns) + " WHERE p.id = ?2");
  st.bind(1, "").bind(2, id);
  if (!st.step()) return std::nullopt;
  return readProduct(st);
}

std::vector<Json> Store::categories() {
  std::vector<Json> out;
  auto st = db_.prepare("SELECT id, name FROM categories ORDER BY sort");
  while (st.step()) out.push_back({{"id", st.text(0)}, {"name", st.text(1)}});
  return out;
}

// Turns sale lines into the amount used per stocked product, replacing bundles by their components
// and summing repeats. Two bundles holding 6 of A plus a separate line with 1 of A give A = 13. An
// id that is not found is kept under its own name.
std::map<std::string, double> Store::stockConsumption(const std::vector<std::pair<std::string, double>>& items) {
  std::map<std::string, double> out;
  for (const auto& [productId, q] : items) {
    // Written as a negation so that NaN is skipped along with zero and negative quantities.
    if (!(q > 0)) continue;
    auto p = product(productId);
    if (p && p->isBundle()) {
      // Bundles count in whole units: 2.7 is taken as 2, and 0.5 uses nothing.
      double k = std::floor(q);
      if (k > 0)
        for (const auto& c : p->bundleItems) out[c.componentProductId] += c.quantity * k;
    } else {
      // Rounded to thousandths, so 0.3456 becomes 0.346.
      out[productId] += std::round(q * 1000) / 1000;
    }
  }
  return out;
}

// Adds signed deltas to one branch's stock and returns the new quantities, first of the listed
// products and then of the bundles that contain them. It opens no transaction, so a caller that
// needs all or nothing must hold one.
std::vector<StockUpdate> Store::changeStock(const std::string& branchId, const std::map<std::string, double>& deltas) {
  std::vector<StockUpdate> updates;
  // A product without a row in this branch counts as 0.
  auto stockOf = [&](const std::string& productId) {
    auto st = db_.prepare("SELECT quantity FROM stock WHERE product_id = ? AND branch_id = ?");
    st.bindAll(productId, branchId);
    return st.step() ? st.real(0) : 0.0;
  };
  for (const auto& [productId, delta] : deltas) {
    // Rounding to thousandths keeps floating-point residue from building up over many changes.
    // Stock stops at 0: 1.5 with a delta of -2 is stored as 0, not -0.5.
    double next = std::max(0.0, std::round((stockOf(productId) + delta) * 1000) / 1000);
    // Inserts the row the first time a product gets stock in this branch and overwrites the
    // quantity afterwards.
    db_.run("INSERT INTO stock VALUES (?, ?, ?) ON CONFLICT (product_id, branch_id) DO UPDATE SET quantity = excluded.quantity",
            productId, branchId, next);
    updates.push_back({productId, next});
  }
  // Bundles are few; their stock follows their components.
  std::set<std::string> bundleIds;
  auto bundles = db_.prepare("SELECT id FROM products WHERE bundle_items IS NOT NULL");
  while (bundles.step()) bundleIds.insert(bundles.text(0));
  for (const auto& id : bundleIds) {
    auto bundle = product(id);
    bool touched = false;
    // Bundles with no changed component are skipped, so they do not appear in the result.
    for (const auto& c : bundle->bundleItems) touched = touched || deltas.count(c.componentProductId) > 0;
    if (!touched) continue;
    double best = -1;
    for (const auto& c : bundle->bundleItems) {
      // Reads the quantities written by the loop above, so this part must come after it. The rule
      // is the same as in bundleStock(), nested bundles counting as 0; if the two differ, an
      // update and the catalog would show different stock.
      double stock = bundleIds.count(c.componentProductId) ? 0 : stockOf(c.componentProductId);
      double can = std::floor(stock / (c.quantity < 1 ? 1 : c.quantity));
      best = best < 0 ? can : std::min(best, can);
    }
    updates.push_back({id, std::max(0.0, best)});
  }
  return updates;
}

// Goes through products() and not the stock table, so bundles appear with their derived figure and
// products without a row with 0.
std::map<std::string, double> Store::stockLevels(const std::string& branchId) {
  std::map<std::string, double> out;
  for (const auto& p : products(branchId)) out[p.id] = p.stock;
  return out;
}

// The first call for a name stores and returns first; later calls add 1 and ignore it, so first =
// 100 gives 100, 101, 102. Inside a transaction that is rolled back, the number is given back too.
int64_t Store::nextCounter(const std::string& name, int64_t first) {
  db_.run("INSERT INTO counters VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET value = value + 1", name, first);
  auto st = db_.prepare("SELECT value FROM counters WHERE name = ?");
  st.bind(1, name);
  // The statement above guarantees a row, so the result needs no check.
  st.step();
  return st.i64(0);
}

}  // namespace tallix::devserver
