#pragma once
// A thin RAII layer over the SQLite C API for the offline database: one
// connection, prepared statements, and a transaction that rolls back unless
// committed. Every failure throws OfflineDbError with SQLite's own text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "offline/offline_db.h"

namespace tallix::offline::sql {

// Finding a product's rows names the (branchId, productId) index outright:
// without it SQLite may take the primary key's branch range and read every
// product of the branch for each line of a sale.
inline constexpr const char* kProductsById = "branch-catalog-products-by-id";
inline constexpr const char* kStockLookup =
    "SELECT position, record FROM \"branch-catalog-products\" INDEXED BY \"branch-catalog-products-by-id\""
    " WHERE branchId = ?1 AND productId = ?2";

// A product row's code as its record has it, for the index that finds a
// scanned code without reading the catalog; the index and the lookup must
// spell it the same for SQLite to use the one for the other.
inline constexpr const char* kProductsByBarcode = "branch-catalog-products-by-barcode";
inline constexpr const char* kBarcodeOfRecord =
    "(CASE WHEN json_valid(record) THEN json_extract(record, '$.barcode') END)";

class Connection;

class Statement {
 public:
  Statement(Connection& c, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // True while a row is available.
  bool step();
  void run() {
    while (step()) {
    }
  }
  void reset();
  std::string text(int col) const;
  std::int64_t integer(int col) const;
  bool isNull(int col) const;

 private:
  Connection& conn_;
  sqlite3_stmt* st_ = nullptr;
};

class Connection {
 public:
  explicit Connection(const std::string& path);  // "" opens a private in-memory database
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const std::string& sql);
  std::int64_t userVersion();
  // Rows the last statement inserted, changed or deleted.
  std::int64_t changes() { return sqlite3_changes(db_); }
  [[noreturn]] void fail(const char* what);
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE: takes the write lock at once, so a read-modify-write
// never races another writer.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace tallix::offline::sql
