#pragma once
// Browser mode has no shell: the clipboard and the online report are the
// page's own, reached over the bridge.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "platform/clipboard.h"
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

// The page's navigator.onLine, forwarded with "view.online" {online}. Online
// until the page says otherwise, as when no report exists.
class ViewOnlineReport {
 public:
  bool isOnline() const { return online_.load(); }
  void registerCommands(bridge::CommandTable& table);

 private:
  std::atomic<bool> online_{true};
};

}  // namespace tallix::app
