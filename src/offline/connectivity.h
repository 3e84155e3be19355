#pragma once
// Two views of the connection: the system's online report (what the platform
// says at this moment) and the steadier connectivity state derived from it
// (online 800 ms after an "online" signal, offline 120 ms after an "offline"
// one, only the last signal counting).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "runtime/async.h"
#include "runtime/listeners.h"
#include "runtime/weak_ref.h"

namespace tallix::offline {

using tallix::Listeners;
using tallix::Subscription;

// Fed by the platform's network monitor in the window, or by the view's
// navigator.onLine in browser mode. Without any report the machine counts as online.
class OnlineReport {
 public:
  explicit OnlineReport(bool initial = true) : online_(initial) {}
  bool isOnline() const { return online_; }
  // Each call is a signal, even when the value does not change.
  void report(bool online) {
    online_ = online;
    signals_.notify(online);
  }
  Subscription onSignal(std::function<void(bool)> fn) { return signals_.add(std::move(fn)); }
  std::function<bool()> reader() const {
    return [this] { return online_; };
  }

 private:
  bool online_;
  Listeners<bool> signals_;
};

class Connectivity {
 public:
  static constexpr Clock::duration kOnlineDelay{800};
  static constexpr Clock::duration kOfflineDelay{120};

  Connectivity(asio::any_io_executor ex, OnlineReport& report, Clock::duration onlineDelay = kOnlineDelay,
               Clock::duration offlineDelay = kOfflineDelay);
  ~Connectivity();
  Connectivity(const Connectivity&) = delete;
  Connectivity& operator=(const Connectivity&) = delete;

  bool online() const { return online_; }
  Subscription onChange(std::function<void(bool)> fn) { return changes_.add(std::move(fn)); }

 private:
  void signal(bool online);

  asio::any_io_executor ex_;
  Clock::duration onlineDelay_;
  Clock::duration offlineDelay_;
  bool online_;
  std::shared_ptr<Timer> waiting_;
  Listeners<bool> changes_;
  Subscription reportSub_;
  WeakRefFactory<Connectivity> weak_{this};
};

}  // namespace tallix::offline
