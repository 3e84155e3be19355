#pragma once
// Browser mode has no shell: the clipboard and the online report are the
// page's own, reached over the bridge.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "platform/clipboard.h"
#include "platform/network_monitor.h"
#include "runtime/async.h"

namespace tallix::app {

// Asks the view to write the text ("copyToClipboard" event) and waits for its
// "view.clipboardResult" answer; no answer within the limit counts as refused.
class ViewClipboard final : public platform::Clipboard {
 public:
  ViewClipboard(bridge::Bridge& bridge, asio::any_io_executor core);
  Task<bool> setText(std::string text) override;
  // Registers "view.clipboardResult" {requestId, ok}.
  void registerCommands(bridge::CommandTable& table);

 private:
  struct Pending;
  bridge::Bridge& bridge_;
  asio::any_io_executor core_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
};

// The page's navigator.onLine, forwarded with "view.online" {online}: browser
// mode's network monitor. Online until the page says otherwise, as when no
// report exists; every report is a signal to the listener.
class ViewOnlineReport final : public platform::NetworkMonitor {
 public:
  bool isOnline() const override { return online_.load(); }
  void setListener(std::function<void(bool online)> listener) override { listener_ = std::move(listener); }
  void registerCommands(bridge::CommandTable& table);

 private:
  std::atomic<bool> online_{true};
  std::function<void(bool)> listener_;  // core thread
};

}  // namespace tallix::app
