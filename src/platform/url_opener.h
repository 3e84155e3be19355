#pragma once
#include <string>

namespace tallix::platform {

// Opens an address in the system's default handler, outside the web view.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;  // throws std::runtime_error
};

}  // namespace tallix::platform
