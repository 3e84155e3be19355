#pragma once
// The system's online report: true when the machine has a network connection.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace tallix::platform {

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  virtual bool isOnline() const = 0;
  // Called on the core thread for every "online"/"offline" signal. Returns
  // nothing; one listener (the connectivity service) is enough.
  virtual void setListener(std::function<void(bool online)> listener) = 0;
};

// The system's monitor (GIO on Linux, the Network List Manager on Windows);
// its signals are handed to `core`.
std::unique_ptr<NetworkMonitor> makeNetworkMonitor(boost::asio::any_io_executor core);

}  // namespace tallix::platform
