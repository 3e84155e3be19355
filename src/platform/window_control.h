#pragma once
#include <boost/asio/awaitable.hpp>

namespace tallix::platform {

// The main window's operations the interface uses, and process exit.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual boost::asio::awaitable<void> setFullscreen(bool on) = 0;
  virtual boost::asio::awaitable<bool> isFullscreen() = 0;
  virtual void exitProcess(int code) = 0;
};

}  // namespace tallix::platform
