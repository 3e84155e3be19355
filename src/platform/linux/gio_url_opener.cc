/*
 * Hands an address to the desktop's default handler once isOpenableUrl has accepted it; a refused
 * address or failed launch becomes a std::runtime_error, carrying GLib's message when there is
 * one.
 */
#include "platform/linux/gio_url_opener.h"

#include <stdexcept>

#include <gio/gio.h>

namespace tallix::platform {

void GioUrlOpener::open(const std::string& url) {
  if (!isOpenableUrl(url)) throw std::runtime_error("Dirección no permitida: " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error && error->message ? error->message : "No se pudo abrir la dirección";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
}

std::unique_ptr<UrlOpener> makeUrlOpener() { return std::make_unique<GioUrlOpener>(); }

}  // namespace tallix::platform
