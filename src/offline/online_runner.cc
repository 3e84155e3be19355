/*
 * Waits on one timer at a time and rearms it after every tick, so timer_ both marks the current
 * chain of waits and serves as the enabled flag.
 */
#include "offline/online_runner.h"

namespace tallix::offline {

OnlineRunner::OnlineRunner(asio::any_io_executor ex, std::function<bool()> isOnline, std::function<void()> action,
                           Clock::duration period)
    : ex_(ex), isOnline_(std::move(isOnline)), action_(std::move(action)), period_(period) {}

OnlineRunner::~OnlineRunner() { setEnabled(false); }

void OnlineRunner::setEnabled(bool enabled) {
  if (enabled == this->enabled()) return;
  if (!enabled) {
    timer_->cancel();
    timer_.reset();
    return;
  }
  restart();
}

void OnlineRunner::restart() {
  if (timer_) timer_->cancel();
  timer_ = std::make_shared<Timer>(ex_);
  timer_->expires_after(period_);
  schedule(timer_);
}

void OnlineRunner::schedule(std::shared_ptr<Timer> timer) {
  timer->async_wait([this, self = weak_.ref(), timer](boost::system::error_code ec) {
    // A wait that had already completed when cancel() ran reports no error; comparing with timer_
    // ends that old chain.
    if (ec || !self || timer_ != timer) return;
    // Counting from the previous expiry keeps late ticks from drifting.
    timer->expires_at(timer->expiry() + period_);
    schedule(timer);
    if (isOnline_()) action_();
  });
}

}  // namespace tallix::offline
