#pragma once
// Runs the core loop on virtual time. advance() moves the clock forward in
// small steps, running every handler that becomes due; settle() waits (in real
// time) for work outside the loop — database, HTTP — to report back.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/async.h"
#include "runtime/clock.h"

namespace tallix::testing {

class TestLoop {
 public:
  TestLoop() { Clock::useVirtualTime(); }
  ~TestLoop() {
    // Let destroyed coroutines unwind before the clock goes back to real time.
    io.stop();
    Clock::useRealTime();
  }

  asio::io_context io;
  asio::any_io_executor executor() { return io.get_executor(); }

  // Runs every handler that is ready now, repeatedly, without moving time.
  void poll() {
    for (int i = 0; i < 100000; ++i) {
      io.restart();
      if (io.poll() == 0) return;
    }
  }

  // Waits in real time until outside work has reported back and the loop is idle.
  void settle(std::chrono::milliseconds realLimit = std::chrono::milliseconds(20000)) {
    auto until = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
      poll();
      if (ExternalWork::pending().load() == 0) {
        poll();
        if (ExternalWork::pending().load() == 0) return;
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("settle: outside work did not finish");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Moves virtual time forward, firing due timers in order. Outside work that
  // is in flight is awaited at each step when settleEachStep is true.
  void advance(Clock::duration by, Clock::duration step = std::chrono::milliseconds(1), bool settleEachStep = false) {
    auto end = Clock::now() + by;
    poll();
    while (Clock::now() < end) {
      auto next = Clock::now() + step;
      if (next > end) next = end;
      Clock::setVirtual(next);
      if (settleEachStep) settle(); else poll();
    }
  }

  // Real-time wait for a condition, polling the loop (virtual time stands still).
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realLimit = std::chrono::milliseconds(20000)) {
    auto until = std::chrono::steady_clock::now() + realLimit;
    while (!done()) {
      poll();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // Starts a coroutine on the loop and gives access to its outcome.
  template <class T>
  struct Result {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
  };

  template <class T>
  std::shared_ptr<Result<T>> start(Task<T> task) {
    auto r = std::make_shared<Result<T>>();
    asio::co_spawn(io, std::move(task), [r](std::exception_ptr e, T v) {
      r->done = true;
      if (e) r->error = e; else r->value.emplace(std::move(v));
    });
    return r;
  }

  std::shared_ptr<Result<bool>> start(Task<void> task) {
    auto r = std::make_shared<Result<bool>>();
    asio::co_spawn(io, std::move(task), [r](std::exception_ptr e) {
      r->done = true;
      if (e) r->error = e; else r->value.emplace(true);
    });
    return r;
  }

  // Runs a coroutine to completion (settling outside work); rethrows its failure.
  template <class T>
  T run(Task<T> task) {
    auto r = start(std::move(task));
    if (!runUntil([&] { return r->done; })) throw std::runtime_error("run: task did not finish");
    if (r->error) std::rethrow_exception(r->error);
    return std::move(*r->value);
  }
  void run(Task<void> task) {
    auto r = start(std::move(task));
    if (!runUntil([&] { return r->done; })) throw std::runtime_error("run: task did not finish");
    if (r->error) std::rethrow_exception(r->error);
  }
};

}  // namespace tallix::testing
