#pragma once
// The core thread and what lives with it for the whole process: the command
// table, the bridge, the workers, the run-scoped store, and the Interface of
// the current document load.
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/core_context.h"
#include "core/interface.h"
#include "services/run_scoped_store.h"
#include "runtime/async.h"

namespace tallix::app {

class CoreRuntime {
 public:
  struct Options {
    bool desktopShell = false;
    platform::WindowControl* window = nullptr;
    platform::Clipboard* clipboard = nullptr;
    // Host: load the document again (after a new Interface was built). May be empty.
    std::function<void()> reloadDocument;
    core::CoreServices* services = nullptr;
    core::Updates* updates = nullptr;
    // The frame shown while signed in; empty: none.
    core::FrameFactory makeFrame{};
    // The sign-in screen shown while signed out; empty: none.
    core::SignInFactory makeSignIn{};
  };

  CoreRuntime();
  ~CoreRuntime();
  CoreRuntime(const CoreRuntime&) = delete;
  CoreRuntime& operator=(const CoreRuntime&) = delete;

  // Register every command before start(): the table is read on the core thread.
  bridge::CommandTable& commands() { return table_; }
  bridge::Bridge& bridge() { return *bridge_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  Worker& nativeWorker() { return nativeWorker_; }
  Worker& vaultWorker() { return vaultWorker_; }
  Worker& databaseWorker() { return databaseWorker_; }
  core::RunScopedStore& runStore() { return runStore_; }
  // Core thread: the main window's close requests (listened to only in the shell).
  core::CloseRequests& closeRequests() { return closeRequests_; }

  // Starts the core thread and builds the first Interface on it.
  void start(Options options);
  // Any thread: tears the Interface down, builds a new one, reloads the document.
  void reloadInterface();
  // Valid after start(); what every Interface is built with.
  core::CoreContext& context() { return *context_; }
  // Any thread: how many Interfaces were built so far.
  int interfaceGeneration() const { return generation_.load(); }
  // Core thread: the root presenter of the current Interface, if any.
  core::RootPresenter* currentRoot() { return interface_ ? interface_->root() : nullptr; }
  // Destroys the Interface on the core thread and joins it. Idempotent.
  void stop();

 private:
  void buildInterface();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  bridge::CommandTable table_;
  std::unique_ptr<bridge::Bridge> bridge_;
  Worker nativeWorker_{"native"};
  Worker vaultWorker_{"vault"};  // the token vault may wait on a keyring prompt
  Worker databaseWorker_{"database"};
  core::MemoryRunScopedStore runStore_;
  core::CloseRequests closeRequests_;
  Options options_;
  std::unique_ptr<core::CoreContext> context_;
  std::unique_ptr<core::Interface> interface_;
  std::atomic<int> generation_{0};
  std::thread thread_;
};

}  // namespace tallix::app
