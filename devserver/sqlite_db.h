/*
 * Wraps a SQLite connection and its prepared statements in classes that release them on
 * destruction. Database owns the connection and hands out Statement objects, which borrow it:
 * prepare, bind, then step row by row or run to the end. Database::run() does all of that in one
 * call for statements whose rows are not needed. Transaction groups several writes on the same
 * connection, and leaving its scope without commit() undoes them.
 */
#pragma once
// A thin SQLite wrapper: every value reaches SQL through a bound parameter.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tallix::devserver {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one prepared statement but only borrows the connection, which must outlive it.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  // The source is left with a null statement, so only the new owner finalizes it.
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  // Needed because a string literal would otherwise convert to bool ahead of std::string_view and
  // be stored as 1.
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  // An empty optional is stored as SQL NULL.
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  template <class... Args>
  Statement& bindAll(Args&&... args) {
    // The comma fold runs from left to right, so the first argument goes to parameter 1, the
    // second to 2, and so on.
    int i = 0;
    (bind(++i, std::forward<Args>(args)), ...);
    return *this;
  }

  // Ready to run again with new bindings.
  void reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset() keeps the old values bound, so they are cleared separately; a parameter left
    // out next time is then NULL.
    sqlite3_clear_bindings(stmt_);
  }

  // True while a row is available.
  bool step();
  // Steps to the end and discards any rows.
  void run() {
    while (step()) {
    }
  }

  bool isNull(int col) const;
  int64_t i64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // ":memory:" for a database that lives as long as the process.
  explicit Database(const std::string& path);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  void exec(const std::string& sql);
  template <class... Args>
  void run(std::string_view sql, Args&&... args) {
    // The temporary statement lives until the end of this expression, so it is finalized as soon
    // as it has run.
    prepare(sql).bindAll(std::forward<Args>(args)...).run();
  }
  int64_t lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

  // All-or-nothing: rolled back unless commit() is reached.
  class Transaction {
   public:
    // IMMEDIATE takes the write lock at the start, so another writer is met here and not halfway
    // through. SQLite does not nest BEGIN, so a Database can have one open Transaction at a time.
    explicit Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
      // Calls SQLite directly because exec() can throw, which a destructor must not do.
      if (!done_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
      db_.exec("COMMIT");
      // Set only after COMMIT has succeeded; if it throws, the destructor still rolls back.
      done_ = true;
    }

   private:
    Database& db_;
    bool done_ = false;
  };

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tallix::devserver
