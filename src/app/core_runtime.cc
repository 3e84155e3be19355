/*
 * Runs the core thread and replaces the Interface that lives on it. Other threads reach the
 * Interface by posting to the io_context, so building, reloading and tearing down happen one at a
 * time without a lock. The work guard keeps the loop alive while idle, until stop() ends it.
 */
#include "app/core_runtime.h"

#include <future>
#include <iostream>

#include <boost/asio/post.hpp>

#include "core/core_services.h"

namespace tallix::app {

CoreRuntime::CoreRuntime() : guard_(io_.get_executor()) {
  bridge_ = std::make_unique<bridge::Bridge>(io_.get_executor(), table_);
}

CoreRuntime::~CoreRuntime() { stop(); }

void CoreRuntime::start(Options options) {
  options_ = std::move(options);
  context_ = std::make_unique<core::CoreContext>(core::CoreContext{io_.get_executor(), *bridge_,
                                                                   options_.desktopShell, runStore_, options_.window,
                                                                   options_.clipboard, &nativeWorker_, &databaseWorker_,
                                                                   [this] { reloadInterface(); },
                                                                   options_.services, options_.updates,
                                                                   options_.makeFrame,
                                                                   options_.desktopShell ? &closeRequests_ : nullptr,
                                                                   options_.makeSignIn});
  bridge_->setUnhandledFailureHandler([this](std::string message) {
    if (interface_) interface_->unhandledFailure(message);
  });
  if (auto* services = options_.services) {
    bridge_->setLog([services](const std::string& level, const std::string& category, const std::string& message) {
      services->log().logEvent(level, category, message);
    });
  }
  asio::post(io_, [this] { buildInterface(); });
  thread_ = std::thread([this] {
    // An exception leaves run() but does not stop the io_context, so the loop enters it again and
    // goes on with the queued handlers. A normal return ends the thread.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        // A handler outside any intent failed; the loop must keep serving.
        std::cerr << "[Tallix POS] " << e.what() << std::endl;
      }
    }
  });
}

void CoreRuntime::buildInterface() {
  // The old Interface is destroyed first, so two never exist at once on the same bridge and
  // context.
  interface_.reset();
  interface_ = std::make_unique<core::Interface>(*context_);
  ++generation_;
}

void CoreRuntime::reloadInterface() {
  asio::post(io_, [this] {
    buildInterface();
    if (options_.reloadDocument) options_.reloadDocument();
  });
}

void CoreRuntime::stop() {
  // Not joinable before start() or after an earlier stop(), which makes a repeated call and the
  // destructor's call harmless.
  if (!thread_.joinable()) return;
  std::promise<void> done;
  asio::post(io_, [this, &done] {
    interface_.reset();
    done.set_value();
  });
  // Blocks until the core thread has run the handler above, so calling stop() on the core thread
  // itself would wait forever.
  done.get_future().wait();
  guard_.reset();
  io_.stop();
  thread_.join();
}

}  // namespace tallix::app
