/*
 * Splits a WebSocket URL by cutting at delimiters: scheme, then authority up to the first "/" or
 * "?", then host and port. Nothing is percent-decoded, and schemes match in lower case only.
 * Masking works separately on the raw text, so it also takes addresses the parser would reject.
 */
#include "platform/websocket_url.h"

#include <stdexcept>

namespace tallix::platform {

WebSocketUrl parseWebSocketUrl(const std::string& url) {
  WebSocketUrl p;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    p.tls = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    throw std::invalid_argument("unsupported WebSocket URL scheme");
  }
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  p.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!p.target.empty() && p.target[0] == '?') p.target = "/" + p.target;
  if (authority.empty() || authority.find('@') != std::string::npos) throw std::invalid_argument("bad WebSocket URL");
  // Brackets come first because an IPv6 address holds colons itself: "[::1]:8080" gives host "::1"
  // and port "8080".
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("bad WebSocket URL");
    p.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw std::invalid_argument("bad WebSocket URL");
      p.port = authority.substr(close + 2);
    }
  } else {
    auto colon = authority.rfind(':');
    p.host = authority.substr(0, colon);
    if (colon != std::string::npos) p.port = authority.substr(colon + 1);
  }
  if (p.host.empty()) throw std::invalid_argument("bad WebSocket URL");
  if (p.port.empty()) {
    p.port = p.tls ? "443" : "80";
  } else {
    // Five digits at most keep std::stoi from overflowing; 99999 still gets through to the range
    // check.
    if (p.port.size() > 5 || p.port.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("bad WebSocket URL port");
    const int n = std::stoi(p.port);
    if (n < 1 || n > 65535) throw std::invalid_argument("bad WebSocket URL port");
  }
  return p;
}

std::string maskUrlSecrets(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  std::string query = url.substr(q + 1);
  size_t pos = 0;
  bool first = true;
  // The <= admits one last empty part, so a query ending in "&" keeps that "&" in the output.
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = part.find('=');
    std::string name = part.substr(0, eq);
    if (!first) out += "&";
    first = false;
    if (eq != std::string::npos && (name == "apikey" || name == "access_token" || name == "token")) {
      out += name + "=***";
    } else {
      out += part;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

}  // namespace tallix::platform
