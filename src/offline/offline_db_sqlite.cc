/*
 * Wraps SQLite's C calls so that handles are released by destructors and failures become
 * OfflineDbError. A Connection must outlive the Statements and Transactions made on it, since they
 * keep a reference to it. Statements run between a Transaction's construction and its commit()
 * take effect together or not at all.
 */
#include "offline/offline_db_sqlite.h"

namespace tallix::offline::sql {

Connection::Connection(const std::string& path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw OfflineDbError(msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Waits up to 5000 ms for another connection's lock before failing as busy.
  sqlite3_busy_timeout(db_, 5000);
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(const char* what) {
  throw OfflineDbError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw OfflineDbError(msg);
  }
}

std::int64_t Connection::userVersion() {
  Statement st(*this, "PRAGMA user_version");
  return st.step() ? st.integer(0) : 0;
}

Statement::Statement(Connection& c, std::string_view sql) : conn_(c) {
  if (sqlite3_prepare_v2(c.handle(), sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
    conn_.fail("prepare");
}

Statement::~Statement() { sqlite3_finalize(st_); }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  if (sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    conn_.fail("bind");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(st_, index, value) != SQLITE_OK) conn_.fail("bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_.fail("step");
}

void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::string Statement::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  // A NULL column gives an empty string; the byte count keeps embedded zero bytes.
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(st_, col); }

bool Statement::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

// IMMEDIATE takes the write lock up front, so waiting happens here and not at the first write.
Transaction::Transaction(Connection& c) : conn_(c) { conn_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // Bypasses exec(), which could throw out of a destructor.
  if (!done_) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Set only after COMMIT succeeds, so a failed one is still rolled back.
  done_ = true;
}

}  // namespace tallix::offline::sql
