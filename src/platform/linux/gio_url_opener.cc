#include "platform/linux/gio_url_opener.h"

#include <cctype>
#include <stdexcept>

#include <gio/gio.h>

namespace tallix::platform {

bool isOpenableUrl(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (auto& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme == "http" || scheme == "https") return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
  if (scheme == "mailto" || scheme == "tel") return url.size() > colon + 1;
  return false;
}

void GioUrlOpener::open(const std::string& url) {
  if (!isOpenableUrl(url)) throw std::runtime_error("Dirección no permitida: " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error && error->message ? error->message : "No se pudo abrir la dirección";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
}

}  // namespace tallix::platform
