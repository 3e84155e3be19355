#pragma once
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tallix::platform {

// The system clipboard (GTK in the window; the page's clipboard in browser mode).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual boost::asio::awaitable<bool> setText(std::string text) = 0;
};

}  // namespace tallix::platform
