/*
 * Carries out the SQLite calls behind Statement and Database and turns failures to open, prepare,
 * step or execute into SqliteError. Parameters are numbered from 1 and result columns from 0, as
 * in SQLite itself.
 */
#include "sqlite_db.h"

namespace tallix::devserver {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // On failure SQLite leaves stmt_ null, so there is nothing to finalize when the constructor
  // throws.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw SqliteError(std::string("SQL: ") + sqlite3_errmsg(db));
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries that are
  // gone before step().
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError(std::string("SQL: ") + sqlite3_errmsg(db_));
}

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::text(int col) const {
  // The text must be fetched before its byte count, since the first call may convert the value.
  // NULL becomes an empty string; optText() keeps the two apart.
  const auto* p = sqlite3_column_text(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string();
}
std::optional<std::string> Statement::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

Database::Database(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close, which the destructor will not do for a constructor
    // that throws.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw SqliteError("cannot open " + path + ": " + message);
  }
  // SQLite leaves foreign keys unenforced unless each connection asks for them.
  exec("PRAGMA foreign_keys = ON");
  exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA synchronous = FULL");
}

// sqlite3_close() refuses to close while statements are still open, so every Statement must be
// gone before its Database.
Database::~Database() { sqlite3_close(db_); }

void Database::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied first and then released with
    // sqlite3_free().
    std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw SqliteError("SQL: " + message);
  }
}

}  // namespace tallix::devserver
