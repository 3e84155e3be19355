#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

struct sqlite3;

namespace tallix::offline::sql {
class Connection;
}

namespace tallix::offline {

// Copies the write-ahead log back into the database file on a thread and
// connection of its own. Left to SQLite, the commit that takes the log past
// its limit does the copy and the sync of the file, and that commit is a
// sale's now and then: its wait jumps from a few milliseconds to tens.
class WalCheckpointer {
 public:
  // `pages`: how long the log may grow before a copy is asked for.
  explicit WalCheckpointer(std::filesystem::path file, int pages = 1000);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // From now on `c` no longer copies back on its own commits; this does.
  void watch(sql::Connection& c);

 private:
  static int onCommit(void* self, sqlite3*, const char*, int pages);
  void run();

  const std::filesystem::path file_;
  const int pages_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tallix::offline
