/*
 * Runs each worker's event loop on its own thread, and builds sleeping and the void time limit
 * from timers and raceTimeout.
 */
#include "runtime/async.h"

namespace tallix {

std::atomic<int>& ExternalWork::pending() {
  static std::atomic<int> count{0};
  return count;
}

// thread_ is declared last, so ctx_ and guard_ exist before run() starts.
Worker::Worker(const char* name) : guard_(asio::make_work_guard(ctx_)), thread_([this, name] {
  (void)name;
  ctx_.run();
}) {}

Worker::~Worker() {
  guard_.reset();
  // Handlers still queued are not run; join waits for the one in progress.
  ctx_.stop();
  if (thread_.joinable()) thread_.join();
}

Task<void> sleepFor(Clock::duration d) {
  Timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<bool> raceTimeoutVoid(Task<void> op, Clock::duration limit) {
  // raceTimeout needs a value to store, so finishing becomes true.
  auto wrapped = [](Task<void> inner) -> Task<bool> {
    co_await std::move(inner);
    co_return true;
  };
  auto r = co_await raceTimeout<bool>(wrapped(std::move(op)), limit);
  co_return r.has_value();
}

}  // namespace tallix
