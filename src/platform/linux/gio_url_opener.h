#pragma once
// Opens http, https, mailto and tel addresses in the desktop's default handler
// (GIO: the handler registered for the scheme, xdg-open's own lookup).
#include <string>

#include "platform/url_opener.h"

namespace tallix::platform {

// True when the address has one of the schemes the opener hands out.
bool isOpenableUrl(const std::string& url);

class GioUrlOpener : public UrlOpener {
 public:
  void open(const std::string& url) override;
};

}  // namespace tallix::platform
