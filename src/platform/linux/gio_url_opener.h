#pragma once
// Opens http, https, mailto and tel addresses in the desktop's default handler
// (GIO: the handler registered for the scheme, xdg-open's own lookup).
#include <string>

#include "platform/url_opener.h"

namespace tallix::platform {

class GioUrlOpener : public UrlOpener {
 public:
  void open(const std::string& url) override;
};

}  // namespace tallix::platform
