#pragma once
// Opens the platform's web panel for the signed-in user in the system's
// browser: the server prepares a one-time signed-in address; inside the
// desktop shell the shell's "openExternalUrl" opens it, outside it the page
// opens a new window with no way back to the till and no referrer (event
// "openWindow" {url}).
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async.h"

namespace tallix::bridge {
class Bridge;
}

namespace tallix::core {

class ApiClient;

class WebPanel {
 public:
  struct Deps {
    asio::any_io_executor executor;
    ApiClient& api;
    bridge::Bridge& bridge;
    bool desktopShell = false;
    // "scheme://host[:port]" of the interface's own address.
    std::function<std::string()> interfaceOrigin;
  };
  explicit WebPanel(Deps deps) : deps_(std::move(deps)) {}

  // Failures (request or opener) reach the caller; the API client has logged
  // a failed request and the screens show nothing for it.
  Task<void> open();
  // open() without waiting, its failure dropped: for buttons.
  void openDetached();

 private:
  Deps deps_;
};

}  // namespace tallix::core
