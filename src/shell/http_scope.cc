/*
 * Decides which hosts the HTTP client may contact. Build settings pass through defaultServerUrl()
 * and hostOf() to become a short list of lower-cased hosts, and allows() parses a URL and looks
 * its host up there. The list does not change after construction.
 */
#include "shell/http_scope.h"
#include "runtime/text.h"

#include <algorithm>
#include <cctype>

#include "runtime/build_settings.h"
#include "runtime/http_client.h"

namespace tallix::shell {

namespace {

std::string trimUrl(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  std::string out(s.substr(b, e - b + 1));
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string hostOf(std::string_view urlOrHost) {
  std::string text = trimUrl(urlOrHost);
  // A bare host gets a scheme just so that parseUrl can split it.
  if (text.find("://") == std::string::npos) {
    if (text.empty()) return {};
    text = "https://" + text;
  }
  auto parts = parseUrl(text);
  return parts ? parts->host : std::string();
}

std::string defaultServerUrl(std::string_view configuredUrl, std::string_view productionUrl,
                             std::string_view legacyPreviewHost) {
  std::string production = trimUrl(productionUrl);
  std::string url = trimUrl(configuredUrl);
  std::string low = asciiLower(url);
  if (url.empty() || low.find("localhost") != std::string::npos || low.find("127.0.0.1") != std::string::npos)
    return production;
  std::string host = hostOf(url);
  std::string legacy = asciiLower(legacyPreviewHost);
  if (!legacy.empty() && url.find("://") != std::string::npos && (host == legacy || host == "www." + legacy))
    return production;
  return url;
}

HttpScope::HttpScope(std::vector<std::string> hosts) {
  for (auto& h : hosts) {
    // Empty names vanish here, which lets fromBuildSettings() pass "" for a setting without a
    // host.
    std::string l = asciiLower(h);
    if (!l.empty() && std::find(hosts_.begin(), hosts_.end(), l) == hosts_.end()) hosts_.push_back(std::move(l));
  }
}

HttpScope HttpScope::fromBuildSettings() {
  std::string server = hostOf(defaultServerUrl(build::kConfiguredUrl, build::kProductionUrl, build::kLegacyPreviewHost));
  return HttpScope({server, server.empty() ? std::string() : "www." + server, hostOf(build::kLegacyPreviewHost),
                    hostOf(build::kBackendHost)});
}

// Text that does not parse is refused, as are user info and a port other than 443. Subdomains need
// their own entry, because the host must match whole.
bool HttpScope::allows(const std::string& url) const {
  auto parts = parseUrl(url);
  if (!parts || parts->scheme != "https" || parts->hasUserInfo || parts->port != "443") return false;
  return std::find(hosts_.begin(), hosts_.end(), parts->host) != hosts_.end();
}

}  // namespace tallix::shell
