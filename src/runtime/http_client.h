#pragma once
// The program's one HTTP client (libcurl). Transfers run on the client's own
// thread and complete on the caller's executor. There is deliberately no total
// time limit here: callers race send() against Clock timers (raceTimeout) so
// limits run on virtual time in tests, and abort with a CancelToken.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/async.h"

namespace tallix {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::optional<std::string> body{};
  std::optional<std::chrono::milliseconds> connectTimeout{};  // none: libcurl's default
  bool followRedirects = false;  // GET and HEAD only; a write gets its redirect answer back
  // Whether the server may see this request twice (GET and HEAD always may).
  // One that may not goes out on a connection of its own: libcurl resends a
  // request by itself when a reused connection dies before any answer.
  bool repeatable = false;
  // Asked for the first URL (caller's thread) and for every redirect hop (the
  // client's thread, so it must be thread-safe) before any connection is made;
  // false fails the request with Kind::Refused and nothing is sent.
  std::function<bool(const std::string& url)> allowUrl = nullptr;
  // Largest body read (after decoding); a longer one fails with Kind::TooLarge
  // as soon as it is known to be longer, and what was read is dropped.
  std::optional<std::size_t> maxBodyBytes{};
};

struct HttpResponse {
  int status = 0;
  std::string statusText{};
  std::string finalUrl{};
  HttpHeaders headers{};
  std::string body{};
  // First value of the header, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError : std::runtime_error {
  enum class Kind { Transport, Refused, Cancelled, TooLarge };
  HttpError(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
  Kind kind;
};

// Lets the caller abort a transfer from any thread; a token cancelled before
// send() fails it at once.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class HttpClient;
  void setWake(std::function<void()> wake);
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails with HttpError. Any status (4xx, 5xx) is an answer, not a failure.
  Task<HttpResponse> send(HttpRequest request, std::shared_ptr<CancelToken> cancel = nullptr);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Splits a URL with libcurl's own parser, so a check agrees with what the
// transfer would connect to. nullopt when it cannot be parsed.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // explicit or the scheme's default
  bool hasUserInfo = false;
};
std::optional<UrlParts> parseUrl(const std::string& url);

}  // namespace tallix
