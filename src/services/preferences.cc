/*
 * Keeps a text key/value map in memory and mirrors it into an SQLite table. open() prepares the
 * database on the calling thread, loads its rows and hands both to PreferencesImpl. From then on
 * set, remove and clearAll change the map first and post the same change to the worker, where
 * PrefsFile carries it out. The typed readers and setters at the end go through get, set and
 * remove. The worker must run its tasks one at a time, since the order of writes and flush()
 * depend on it.
 */
#include "services/preferences.h"
#include "platform/data_folders.h"
#include "runtime/path_text.h"
#include "runtime/text.h"

#include <cstdio>
#include <utility>

#include <boost/asio/post.hpp>
#include <sqlite3.h>

namespace tallix::core {
namespace {

// The file side: only ever touched on the database worker, one write at a time.
struct PrefsFile {
  sqlite3* db = nullptr;
  ~PrefsFile() {
    if (db) sqlite3_close_v2(db);
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "sqlite error";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }
  // value nullopt deletes the key; an empty key with no value clears the table.
  void write(const std::optional<std::string>& key, const std::optional<std::string>& value) {
    const char* sql = !key        ? "DELETE FROM preferences"
                      : value     ? "INSERT INTO preferences(key, value) VALUES(?1, ?2) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value"
                                  : "DELETE FROM preferences WHERE key = ?1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    // An empty string still has a non-null data pointer, so it is bound as empty text and not as
    // NULL, which the NOT NULL columns would refuse.
    if (key) sqlite3_bind_text(st, 1, key->data(), static_cast<int>(key->size()), SQLITE_TRANSIENT);
    if (key && value) sqlite3_bind_text(st, 2, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // None of these statements yields rows, so a single step ends in SQLITE_DONE and any other
    // code is a failure.
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  }
};

class PreferencesImpl final : public Preferences {
 public:
  PreferencesImpl(std::shared_ptr<PrefsFile> file, std::map<std::string, std::string> values,
                  boost::asio::any_io_executor worker)
      : file_(std::move(file)), values_(std::move(values)), worker_(std::move(worker)) {}

  std::optional<std::string> get(const std::string& key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& key, const std::string& value) override {
    values_[key] = value;
    writeThrough(key, value);
  }
  void remove(const std::string& key) override {
    values_.erase(key);
    writeThrough(key, std::nullopt);
  }
  void clearAll() override {
    values_.clear();
    writeThrough(std::nullopt, std::nullopt);
  }
  // Also completes when an earlier write failed, because writeThrough reports the failure on the
  // worker and goes on.
  Task<void> flush() override {
    if (!file_) co_return;
    // The worker is serial: once this runs, every earlier write has.
    auto task = offload(worker_, [] { return true; });
    co_await std::move(task);
  }

 private:
  void writeThrough(std::optional<std::string> key, std::optional<std::string> value) {
    if (!file_) return;
    auto scope = std::make_shared<ExternalWork::Scope>();
    // The handler shares ownership of the file, so writes still queued when this object is
    // destroyed find the connection open.
    boost::asio::post(worker_, [file = file_, key = std::move(key), value = std::move(value), scope] {
      try {
        file->write(key, value);
      } catch (const std::exception& e) {
        // The value stays in memory for this run; nothing else can be done here.
        std::fprintf(stderr, "[Tallix POS:prefs] write failed: %s\n", e.what());
      }
    });
  }

  std::shared_ptr<PrefsFile> file_;
  // Read and changed without a lock, so calls must not overlap on different threads; the worker
  // gets copies of key and value.
  std::map<std::string, std::string> values_;
  boost::asio::any_io_executor worker_;
};

}  // namespace

std::unique_ptr<Preferences> Preferences::open(const std::filesystem::path& file,
                                               boost::asio::any_io_executor dbWorker) {
  std::map<std::string, std::string> values;
  if (file.empty()) return std::make_unique<PreferencesImpl>(nullptr, std::move(values), dbWorker);

  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  platform::makePrivateFile(file);
  auto f = std::make_shared<PrefsFile>();
  // On failure SQLite usually still hands back a handle: it supplies the message, and ~PrefsFile
  // closes it when the exception unwinds.
  if (sqlite3_open_v2(pathText(file).c_str(), &f->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = f->db ? sqlite3_errmsg(f->db) : "cannot open";
    throw std::runtime_error("preferences.db: " + msg);
  }
  sqlite3_busy_timeout(f->db, 5000);
  f->exec("PRAGMA journal_mode=WAL");
  // In WAL mode, NORMAL skips the sync at each commit: a power cut may lose the latest writes but
  // does not corrupt the database.
  f->exec("PRAGMA synchronous=NORMAL");
  // Outside the shell the token lives here: a removed value is overwritten, not left in free pages.
  f->exec("PRAGMA secure_delete=ON");
  f->exec("CREATE TABLE IF NOT EXISTS preferences(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(f->db, "SELECT key, value FROM preferences", -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(f->db));
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int col) {
      // The text is fetched before its byte count, the order SQLite asks for, and the explicit
      // length keeps embedded zero bytes.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, col)));
    };
    values.emplace(text(0), text(1));
  }
  sqlite3_finalize(st);
  return std::make_unique<PreferencesImpl>(std::move(f), std::move(values), dbWorker);
}

// An absent key gives nullopt, which differs from "0" and so reads as on; a stored "yes" reads as
// on too.
bool Preferences::autoPrint() const { return get(keys::kAutoPrint) != "0"; }
void Preferences::setAutoPrint(bool on) { set(keys::kAutoPrint, on ? "1" : "0"); }

bool Preferences::showReceived() const { return get(keys::kShowReceived) == "1"; }
bool Preferences::openDrawerOnCash() const { return get(keys::kOpenDrawerOnCash) == "1"; }
void Preferences::setOpenDrawerOnCash(bool on) { set(keys::kOpenDrawerOnCash, on ? "1" : "0"); }
void Preferences::setShowReceived(bool on) { set(keys::kShowReceived, on ? "1" : "0"); }

// Unlike autoPrint, a stored "yes" is off here; only absence or exactly "1" is on.
bool Preferences::silentPrint() const {
  auto v = get(keys::kSilentPrint);
  return !v || *v == "1";
}
void Preferences::setSilentPrint(bool on) { set(keys::kSilentPrint, on ? "1" : "0"); }

int Preferences::receiptWidth() const { return get(keys::kReceiptWidth) == "80" ? 80 : 58; }
// Any width but 80 is stored as "58", so 72 reads back as 58.
void Preferences::setReceiptWidth(int width) { set(keys::kReceiptWidth, width == 80 ? "80" : "58"); }

std::optional<std::string> Preferences::printerName() const {
  auto v = get(keys::kPrinterName);
  if (!v) return std::nullopt;
  auto t = trimText(*v);
  if (t.empty()) return std::nullopt;
  return t;
}
void Preferences::setPrinterName(const std::string& name) {
  auto t = trimText(name);
  if (t.empty()) remove(keys::kPrinterName);
  else set(keys::kPrinterName, t);
}

}  // namespace tallix::core
