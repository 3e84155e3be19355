#pragma once
#include <memory>
#include <string>

namespace tallix::platform {

// Opens an address in the system's default handler, outside the web view.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;  // throws std::runtime_error
};

// True when the address has one of the schemes the opener hands out: http and
// https (with "//"), mailto and tel. The same list on every system.
bool isOpenableUrl(const std::string& url);

// GIO's default handler on Linux, ShellExecuteW on Windows.
std::unique_ptr<UrlOpener> makeUrlOpener();

}  // namespace tallix::platform
