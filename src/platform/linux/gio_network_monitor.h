#pragma once
// The system's online report from GIO's network monitor (netlink,
// NetworkManager or portal). Its signals arrive on a GLib thread of its own and
// are handed to the core executor. Without a monitor the machine counts as online.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

#include "platform/network_monitor.h"

typedef struct _GNetworkMonitor GNetworkMonitor;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace tallix::platform {

class GioNetworkMonitor : public NetworkMonitor {
 public:
  // makeMonitor runs on the monitor's thread and returns a new reference (or
  // nullptr); by default the system's monitor.
  explicit GioNetworkMonitor(boost::asio::any_io_executor core,
                             std::function<GNetworkMonitor*()> makeMonitor = nullptr);
  ~GioNetworkMonitor() override;
  GioNetworkMonitor(const GioNetworkMonitor&) = delete;
  GioNetworkMonitor& operator=(const GioNetworkMonitor&) = delete;

  bool isOnline() const override;
  void setListener(std::function<void(bool online)> listener) override;  // core thread

  // Runs fn on the monitor's thread and waits for it (a monitor's own state
  // may only be touched there).
  void runOnMonitorThread(const std::function<void(GNetworkMonitor*)>& fn);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tallix::platform
