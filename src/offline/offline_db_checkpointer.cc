#include "offline/offline_db_checkpointer.h"

#include <memory>

#include "offline/offline_db_sqlite.h"
#include "runtime/path_text.h"

namespace tallix::offline {

WalCheckpointer::WalCheckpointer(std::filesystem::path file, int pages)
    : file_(std::move(file)), pages_(pages), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WalCheckpointer::watch(sql::Connection& c) { sqlite3_wal_hook(c.handle(), &WalCheckpointer::onCommit, this); }

int WalCheckpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
  auto& me = *static_cast<WalCheckpointer*>(self);
  if (pages >= me.pages_) {
    {
      std::lock_guard lock(me.mutex_);
      me.wanted_ = true;
    }
    me.wake_.notify_one();
  }
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  std::unique_ptr<sql::Connection> c;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    lock.unlock();
    try {
      if (!c) c = std::make_unique<sql::Connection>(pathText(file_));
      // PASSIVE: copies what it can without waiting on the writer, which goes
      // on appending meanwhile; the writer starts the log over once all of
      // it is copied.
      c->exec("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const std::exception&) {
      // Asked again by a later commit.
      c.reset();
    }
    lock.lock();
  }
}

}  // namespace tallix::offline
