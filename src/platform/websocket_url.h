#pragma once
// The parts of a ws:// or wss:// URL a connection needs, and the URL made fit
// for a log line.
#include <string>

namespace tallix::platform {

struct WebSocketUrl {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;  // always set: 80 or 443 unless given
  std::string target;  // path and query, at least "/"
};

// Throws std::invalid_argument for another scheme, an empty host, user
// information or a port that is not a number from 1 to 65535.
WebSocketUrl parseWebSocketUrl(const std::string& url);

// The URL with the values of its key and token query parameters (apikey,
// access_token, token) replaced by "***".
std::string maskUrlSecrets(const std::string& url);

}  // namespace tallix::platform
