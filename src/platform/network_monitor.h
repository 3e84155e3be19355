#pragma once
// The system's online report: true when the machine has a network connection.
#include <functional>

namespace tallix::platform {

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  virtual bool isOnline() const = 0;
  // Called on the core thread for every "online"/"offline" signal. Returns
  // nothing; one listener (the connectivity service) is enough.
  virtual void setListener(std::function<void(bool online)> listener) = 0;
};

}  // namespace tallix::platform
