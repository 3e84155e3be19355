#pragma once
// The addresses the native HTTP client may reach: HTTPS on the default port of
// a fixed set of hosts, any path. Every redirect hop is checked the same way.
#include <string>
#include <string_view>
#include <vector>

namespace tallix::shell {

class HttpScope {
 public:
  // Hosts are compared lower-cased and whole.
  explicit HttpScope(std::vector<std::string> hosts);

  // The default server's host and its "www." form, the legacy preview host and
  // the hosted backend's host, all from the build settings.
  static HttpScope fromBuildSettings();

  bool allows(const std::string& url) const;
  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
};

// The default server URL fixed for the run: the configured URL unless it is
// empty or local, then the production URL; a legacy preview host is rewritten
// to the production URL.
std::string defaultServerUrl(std::string_view configuredUrl, std::string_view productionUrl,
                             std::string_view legacyPreviewHost);

// Lower-cased host of a URL, or of a bare host name ("" when there is none).
std::string hostOf(std::string_view urlOrHost);

}  // namespace tallix::shell
