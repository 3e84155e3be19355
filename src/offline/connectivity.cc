/*
 * Turns online reports into a delayed state: each signal replaces the pending timer, and only the
 * timer that runs out may change the state and notify listeners.
 */
#include "offline/connectivity.h"

#include <boost/asio/redirect_error.hpp>

namespace tallix::offline {

Connectivity::Connectivity(asio::any_io_executor ex, OnlineReport& report, Clock::duration onlineDelay,
                           Clock::duration offlineDelay)
    : ex_(ex), onlineDelay_(onlineDelay), offlineDelay_(offlineDelay), online_(report.isOnline()) {
  reportSub_ = report.onSignal([this](bool online) { signal(online); });
}

Connectivity::~Connectivity() {
  reportSub_.reset();
  if (waiting_) waiting_->cancel();
}

void Connectivity::signal(bool online) {
  if (waiting_) waiting_->cancel();
  auto timer = std::make_shared<Timer>(ex_);
  waiting_ = timer;
  timer->expires_after(online ? onlineDelay_ : offlineDelay_);
  timer->async_wait([this, self = weak_.ref(), timer, online](boost::system::error_code ec) {
    // A wait that had already expired when cancelled can still arrive without an error, so the
    // timer itself is compared too.
    if (ec || !self || waiting_ != timer) return;
    waiting_.reset();
    if (online_ == online) return;
    online_ = online;
    changes_.notify(online);
  });
}

}  // namespace tallix::offline
