#pragma once
// Every call to the platform server: base URL, headers, the 60000 ms first
// attempt, the native second attempt in the desktop shell, body parsing,
// error messages, logging and the single 401 handler.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/api_error.h"
#include "runtime/async.h"
#include "runtime/build_settings.h"
#include "runtime/json.h"

namespace tallix {
class HttpClient;
}

namespace tallix::core {

class Preferences;
class DiagnosticLog;
class TokenStore;

struct ApiOptions {
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // JSON text
  // A write the server registers once however often it arrives (it carries
  // its own client id) may be sent again, as a read may. Any other write goes
  // out at most once: a lost answer is the caller's failure, and the shell's
  // second attempt is not made for it.
  bool repeatable = false;
  // Whether a 2xx answer carries what the caller reads. When it does not (a
  // proxy's or captive portal's page, an empty body), the call fails as one
  // that got no answer from the server (status 0), so a queued write stays queued.
  std::function<bool(const Json& data)> answerReadable;
  // Largest answer body read; none: the call's own (answerLimit). A longer
  // answer fails as one that got no answer (status 0) and without a message,
  // so the screen shows its own failure text.
  std::optional<std::size_t> maxAnswerBytes;
};

// ApiClient::apiRequest as a screen receives it (tests hand in their own).
using ApiCall = std::function<Task<std::optional<Json>>(std::string path, ApiOptions options)>;

struct ApiResponse {
  std::optional<Json> data;  // none for an empty body
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

class ApiClient {
 public:
  struct Deps {
    HttpClient& http;
    Preferences& prefs;
    DiagnosticLog& log;
    TokenStore& tokens;
    bool desktopShell = false;
    // The shell's native HTTP client ("nativeHttpRequest"), second attempt in the shell:
    // {method, url, headers{name: value}, body|null, connectTimeoutMs}
    // → {status, statusText, url, headers, body}; throws with the failure text.
    std::function<Task<Json>(Json request)> nativeHttpRequest;
    // Server addresses; the build settings unless a test gives others.
    std::string configuredUrl = build::kConfiguredUrl;
    std::string productionUrl = build::kProductionUrl;
    std::string legacyPreviewHost = build::kLegacyPreviewHost;
    // Time limit of the first attempt; production never changes it.
    std::chrono::milliseconds firstAttemptLimit{60000};
  };
  explicit ApiClient(Deps deps);

  std::string resolveBaseUrl();
  Task<ApiResponse> apiSend(std::string path, ApiOptions options);
  Task<std::optional<Json>> apiRequest(std::string path, ApiOptions options);
  // Plain GETs (overloads: a coroutine takes no defaulted argument, see Task).
  Task<ApiResponse> apiSend(std::string path) { return apiSend(std::move(path), ApiOptions{}); }
  Task<std::optional<Json>> apiRequest(std::string path) { return apiRequest(std::move(path), ApiOptions{}); }

  // Registering replaces the previous handler; the returned removal clears it
  // only while it is still the one registered.
  std::function<void()> setUnauthorizedHandler(std::function<void()> handler);

  // Coroutines: every argument is taken by value, so a caller's temporary
  // cannot end while the request waits.
  Task<Json> checkServerHealth(std::string interfaceVersion);

  // Authentication operations.
  Task<Json> signIn(std::string login, std::string password);
  Task<Json> whoAmI();
  Task<void> signOut();  // never fails
  Task<std::vector<Json>> saleBranches();
  Task<Json> selectBranch(std::string branchId);

 private:
  std::string legacyRewrite(const std::string& url) const;
  struct State;
  Deps deps_;
  std::shared_ptr<State> state_;
};

bool isVersionLower(const std::string& a, const std::string& b);

}  // namespace tallix::core
