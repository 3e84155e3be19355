#pragma once
// Coroutine helpers shared by the whole core: sleeping on the injected clock,
// running blocking work on a worker thread, a race against a time limit that
// leaves the loser running, and single-flight passes.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.h"
#include "runtime/weak_ref.h"

namespace tallix {

namespace asio = boost::asio;
// A coroutine of the core. GCC 12 destroys twice a temporary that is made in
// the full-expression of a co_await and lives across its suspension (a lambda
// with captures, an argument built in place, a conditional's result, a
// defaulted argument), double-freeing what it owns. So a task is made in its
// own statement and awaited by name, and coroutines take no defaulted arguments:
//   auto request = api.request("/api/x/" + id);   // the temporaries end here
//   auto answer = co_await std::move(request);
template <class T = void>
using Task = asio::awaitable<T>;

// Work that runs outside the core loop (database, native commands, HTTP) is
// counted so tests can wait until all of it has reported back.
struct ExternalWork {
  static std::atomic<int>& pending();
  struct Scope {
    Scope() { ++pending(); }
    ~Scope() { --pending(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
};

// A serial worker thread with its own io_context.
class Worker {
 public:
  explicit Worker(const char* name);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  asio::any_io_executor executor() { return ctx_.get_executor(); }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

Task<void> sleepFor(Clock::duration d);

namespace detail {
template <class R>
struct Boxed {
  std::optional<R> value;
};
}  // namespace detail

// Runs fn() on the worker's executor and resumes the caller on its own
// executor with the result, or rethrows what fn threw.
template <class F>
auto offload(asio::any_io_executor worker, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto op = offload(worker, [f = std::move(fn)]() mutable { f(); return true; });
    co_await std::move(op);
    co_return;
  } else {
    auto init = [worker, fn = std::move(fn)](auto handler) mutable {
          auto home = asio::get_associated_executor(handler);
          auto scope = std::make_shared<ExternalWork::Scope>();
          asio::post(worker, [fn = std::move(fn), handler = std::move(handler), home, scope]() mutable {
            std::exception_ptr error;
            auto box = std::make_shared<detail::Boxed<R>>();
            try {
              box->value.emplace(fn());
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(home, [handler = std::move(handler), error, box, scope]() mutable {
              handler(error, std::move(box));
            });
          });
        };
    auto op = asio::async_initiate<decltype(asio::use_awaitable),
                                   void(std::exception_ptr, std::shared_ptr<detail::Boxed<R>>)>(std::move(init),
                                                                                               asio::use_awaitable);
    auto box = co_await std::move(op);
    co_return std::move(*box->value);
  }
}

// Whichever comes first: the operation's answer or the time limit. On time-out
// the answer is nullopt and the operation keeps running on its own; its late
// result is dropped (its own side effects still happen).
template <class T>
Task<std::optional<T>> raceTimeout(Task<T> op, Clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  struct State {
    explicit State(asio::any_io_executor e) : wake(e) {}
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    Timer wake;
  };
  auto st = std::make_shared<State>(ex);
  st->wake.expires_after(limit);
  asio::co_spawn(
      ex,
      [st, op = std::move(op)]() mutable -> Task<void> {
        try {
          st->value.emplace(co_await std::move(op));
        } catch (...) {
          st->error = std::current_exception();
        }
        st->done = true;
        st->wake.cancel();
      },
      asio::detached);
  if (!st->done) {
    boost::system::error_code ec;
    co_await st->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!st->done) co_return std::nullopt;
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(st->value);
}

// Void form: true when the operation finished within the limit.
Task<bool> raceTimeoutVoid(Task<void> op, Clock::duration limit);

// A one-shot event a coroutine can wait for.
class Event {
 public:
  explicit Event(asio::any_io_executor ex) : timer_(ex) { timer_.expires_at(Clock::time_point::max()); }
  void set() {
    set_ = true;
    timer_.cancel();
  }
  bool isSet() const { return set_; }
  Task<void> wait() {
    while (!set_) {
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

 private:
  bool set_ = false;
  Timer timer_;
};

// A pass that is never run twice at once: a caller that asks while one runs
// gets that pass's result (or its failure). The guard is released when the pass
// ends, however it ends.
template <class T>
class SingleFlight {
 public:
  using Factory = std::function<Task<T>()>;

  bool running() const { return current_ != nullptr; }

  Task<T> run(Factory factory) {
    auto flight = current_;
    if (!flight) {
      auto ex = co_await asio::this_coro::executor;
      flight = std::make_shared<Flight>(ex);
      current_ = flight;
      asio::co_spawn(
          ex,
          [flight, factory = std::move(factory), self = weak_.ref()]() -> Task<void> {
            try {
              flight->value.emplace(co_await factory());
            } catch (...) {
              flight->error = std::current_exception();
            }
            if (auto* me = self.get(); me && me->current_ == flight) me->current_.reset();
            flight->done.set();
          },
          asio::detached);
    }
    co_await flight->done.wait();
    if (flight->error) std::rethrow_exception(flight->error);
    co_return *flight->value;
  }

 private:
  struct Flight {
    explicit Flight(asio::any_io_executor ex) : done(ex) {}
    std::optional<T> value;
    std::exception_ptr error;
    Event done;
  };
  std::shared_ptr<Flight> current_;
  WeakRefFactory<SingleFlight> weak_{this};
};

}  // namespace tallix
