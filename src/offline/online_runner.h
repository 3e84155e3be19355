#pragma once
// Runs an action every period while enabled, skipping the ticks at which the
// system reports the machine as offline.
#include <functional>
#include <memory>

#include "runtime/async.h"
#include "runtime/weak_ref.h"

namespace tallix::offline {

class OnlineRunner {
 public:
  static constexpr Clock::duration kDefaultPeriod{60000};

  OnlineRunner(asio::any_io_executor ex, std::function<bool()> isOnline, std::function<void()> action,
               Clock::duration period = kDefaultPeriod);
  ~OnlineRunner();
  OnlineRunner(const OnlineRunner&) = delete;
  OnlineRunner& operator=(const OnlineRunner&) = delete;

  // Turning it on starts a fresh period; turning it off cancels the timer.
  void setEnabled(bool enabled);
  // Starts a fresh period now, as when the enabled flag changes.
  void restart();
  bool enabled() const { return timer_ != nullptr; }

 private:
  void schedule(std::shared_ptr<Timer> timer);

  asio::any_io_executor ex_;
  std::function<bool()> isOnline_;
  std::function<void()> action_;
  Clock::duration period_;
  std::shared_ptr<Timer> timer_;
  WeakRefFactory<OnlineRunner> weak_{this};
};

}  // namespace tallix::offline
