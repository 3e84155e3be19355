/*
 * Sends the application's calls to its server and turns the answers into JSON or an ApiError. The
 * named calls, such as signing in or choosing a branch, build options and go through apiRequest to
 * apiSend, which picks the base URL, adds the headers, makes up to two attempts and sorts the
 * outcome. The token is read from the store for each request, so one saved at sign-in or branch
 * selection applies from the next call on. An ApiError with status 0 means that no usable answer
 * came, while another status is the server's own.
 */
#include "services/api_client.h"
#include "runtime/text.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "services/token_store.h"
#include "services/answer_limits.h"
#include "runtime/http_client.h"

namespace tallix::core {
namespace {

constexpr const char* kTimeoutMessage = "Tiempo de espera agotado. Revisa tu conexión.";
constexpr const char* kTooDeepAnswer = "La respuesta del servidor no es válida: anida demasiados niveles.";

bool equalsNoCase(const std::string& a, const std::string& b) { return asciiLower(a) == asciiLower(b); }

std::string trimSlash(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  std::string t = s.substr(b, e - b + 1);
  if (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string connectMessage(const std::string& base) {
  return "No se pudo conectar con Tallix (" + base + "). Revisa internet o actualiza la app.";
}

// Header names are compared without case, and earlier entries are erased first, so exactly one
// value is left.
void setHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name,
               const std::string& value) {
  std::erase_if(headers, [&](const auto& h) { return equalsNoCase(h.first, name); });
  headers.emplace_back(name, value);
}

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

// How the first attempt failed decides the message outside the shell.
enum class FirstFailure { None, Timeout, Transport, TooLarge, Other };

// Common form of an answer from either attempt, so that the checks after them need not know which
// one delivered it.
struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Accepts an object of names and values or an array of two-string pairs; entries of another shape
// are skipped. The array form can carry a repeated name.
std::vector<std::pair<std::string, std::string>> headersFromJson(const Json& h) {
  std::vector<std::pair<std::string, std::string>> out;
  if (h.is_object()) {
    for (const auto& [k, v] : h.items())
      if (v.is_string()) out.emplace_back(k, v.get<std::string>());
  } else if (h.is_array()) {
    for (const auto& pair : h)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

}  // namespace

// Held by shared_ptr so that the function returned by setUnauthorizedHandler can outlive the
// client and notice that it has gone.
struct ApiClient::State {
  std::function<void()> onUnauthorized;
  std::uint64_t handlerId = 0;
  std::string defaultUrl;
};

// Returns the first match, comparing names without case.
std::optional<std::string> ApiResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return v;
  return std::nullopt;
}

ApiClient::ApiClient(Deps deps) : deps_(std::move(deps)), state_(std::make_shared<State>()) {
  auto configured = trimSlash(deps_.configuredUrl);
  auto l = asciiLower(configured);
  if (configured.empty() || l.find("localhost") != std::string::npos || l.find("127.0.0.1") != std::string::npos)
    state_->defaultUrl = trimSlash(deps_.productionUrl);
  else
    state_->defaultUrl = configured;
  state_->defaultUrl = legacyRewrite(state_->defaultUrl);
}

std::string ApiClient::legacyRewrite(const std::string& url) const {
  auto t = trimSlash(url);
  auto parts = parseUrl(t);
  if (!parts) return t;
  auto legacy = asciiLower(deps_.legacyPreviewHost);
  if (!legacy.empty() && (parts->host == legacy || parts->host == "www." + legacy))
    return trimSlash(deps_.productionUrl);
  return t;
}

// A saved address wins over the default, except for a local one inside the desktop shell. This
// also tidies the preference: a rewritten address is saved back and a refused local one is
// deleted, so later calls find the settled value.
std::string ApiClient::resolveBaseUrl() {
  auto override = trimSlash(deps_.prefs.get(keys::kApiUrl).value_or(""));
  bool local = false;
  if (deps_.desktopShell && !override.empty()) {
    if (auto parts = parseUrl(override))
      local = parts->host == "localhost" || parts->host == "127.0.0.1" || endsWith(parts->host, ".localhost");
  }
  if (!override.empty() && !local) {
    auto rewritten = legacyRewrite(override);
    if (rewritten != override) deps_.prefs.set(keys::kApiUrl, rewritten);
    return rewritten;
  }
  // A local address cannot be the shop's server inside the desktop shell.
  if (!override.empty()) deps_.prefs.remove(keys::kApiUrl);
  return state_->defaultUrl;
}

std::function<void()> ApiClient::setUnauthorizedHandler(std::function<void()> handler) {
  auto id = ++state_->handlerId;
  state_->onUnauthorized = std::move(handler);
  std::weak_ptr<State> weak = state_;
  // The id keeps an old cancel function from removing a newer handler. If A registers as 1 and B
  // as 2, cancelling A finds 2 in place and leaves B alone.
  return [weak, id] {
    auto st = weak.lock();
    if (st && st->handlerId == id) st->onUnauthorized = nullptr;
  };
}

// Makes one exchange with the server and returns for a 2xx answer that passes the caller's check;
// other outcomes throw ApiError. The base URL and token are read afresh, so a changed setting
// applies to the next call. The order of the checks matters: redirects and too deeply nested
// answers are dealt with before the general error branch.
Task<ApiResponse> ApiClient::apiSend(std::string path, ApiOptions options) {
  auto base = resolveBaseUrl();
  auto token = deps_.tokens.getToken();

  auto headers = options.headers;
  // The client header and the stored token replace whatever the caller passed under those names,
  // while a Content-Type from the caller is kept.
  setHeader(headers, "X-Tallix-Client", "desktop");
  if (options.body && !hasHeader(headers, "Content-Type")) headers.emplace_back("Content-Type", "application/json");
  if (token) setHeader(headers, "Authorization", "Bearer " + *token);
  const std::string url = base + path;
  const bool repeatable =
      options.repeatable || options.method.empty() || options.method == "GET" || options.method == "HEAD";
  // The caller's own limit comes first; otherwise method and path decide. The same figure goes to
  // both attempts.
  const std::size_t maxAnswer = options.maxAnswerBytes.value_or(answerLimit(options.method, path));

  // First attempt, limited to the whole exchange.
  RawAnswer answer;
  // The catch handlers below just record what happened, because C++ does not allow co_await inside
  // a handler and the second attempt has to wait for its answer.
  FirstFailure failure = FirstFailure::None;
  {
    HttpRequest req;
    req.method = options.method;
    req.url = url;
    req.headers = headers;
    req.body = options.body;
    req.followRedirects = true;
    req.repeatable = repeatable;
    req.maxBodyBytes = maxAnswer;
    auto cancel = std::make_shared<CancelToken>();
    try {
      auto send = deps_.http.send(std::move(req), cancel);
      auto race = raceTimeout(std::move(send), deps_.firstAttemptLimit);
      auto resp = co_await std::move(race);
      // No value means that the time limit won the race. The cancel tells the abandoned request to
      // stop.
      if (!resp) {
        cancel->cancel();
        failure = FirstFailure::Timeout;
      } else {
        answer.status = resp->status;
        answer.headers = std::move(resp->headers);
        answer.body = std::move(resp->body);
      }
    } catch (const HttpError& e) {
      failure = e.kind == HttpError::Kind::Transport ? FirstFailure::Transport
                : e.kind == HttpError::Kind::TooLarge  ? FirstFailure::TooLarge
                                                       : FirstFailure::Other;
    } catch (const std::exception&) {
      failure = FirstFailure::Other;
    }
  }

  if (failure == FirstFailure::TooLarge) {
    // An answer came, longer than this call can carry: asking again through the
    // native client would only read it once more.
    deps_.log.logEvent("error", "api",
                       path + " → 0: respuesta de más de " + std::to_string(maxAnswer) + " bytes, no leída");
    throw ApiError("", 0);
  }
  if (failure != FirstFailure::None) {
    // A second attempt needs the shell and a call that may be repeated. A write whose answer was
    // lost may already have taken effect, so sending it again could register it twice.
    if (!deps_.desktopShell || !repeatable) {
      const std::string message = failure == FirstFailure::Timeout     ? kTimeoutMessage
                                  : failure == FirstFailure::Transport ? connectMessage(base)
                                                                       : "Error de conexión";
      // The server may have registered it: a person checks before it goes again.
      if (deps_.desktopShell) deps_.log.logEvent("error", "api", path + " → 0: " + message);
      throw ApiError(message, 0);
    }
    // Second attempt through the shell's native client, within its HTTP scope.
    std::string nativeError;
    try {
      if (!deps_.nativeHttpRequest) throw std::runtime_error("no disponible");
      Json hdrs = Json::object();
      // A JSON object holds one value per name, so if a header is repeated in the same spelling
      // the last one stays.
      for (const auto& [k, v] : headers) hdrs[k] = v;
      Json req{{"method", options.method},
               {"url", url},
               {"headers", std::move(hdrs)},
               {"body", options.body ? Json(*options.body) : Json(nullptr)},
               {"connectTimeoutMs", 60000},
               {"maxBodyBytes", maxAnswer}};
      auto task = deps_.nativeHttpRequest(std::move(req));
      Json resp = co_await std::move(task);
      // A missing status becomes 0, which is below 200 and so ends in the error branch further
      // down.
      answer.status = resp.value("status", 0);
      answer.headers = headersFromJson(resp.value("headers", Json()));
      auto body = resp.find("body");
      answer.body = body != resp.end() && body->is_string() ? body->get<std::string>() : std::string();
    } catch (const std::exception& e) {
      nativeError = e.what();
      if (nativeError.empty()) nativeError = "error";
    }
    if (!nativeError.empty()) {
      deps_.log.logEvent("error", "api", path + " → 0: Native HTTP: " + nativeError);
      throw ApiError(connectMessage(base), 0);
    }
  }

  // Stays empty when the answer has no body, which callers can tell apart from a JSON null.
  std::optional<Json> data;
  JsonFailure parseFailure = JsonFailure::none;
  if (!answer.body.empty()) {
    auto parsed = parseJson(answer.body, &parseFailure);
    // Text that is not JSON is wrapped as an object with an "error" field, so the error branch
    // finds a message in the usual place. With a 2xx status the wrapped text is returned as data
    // unless the caller's answerReadable refuses it.
    if (parseFailure == JsonFailure::tooDeep) data = Json{{"error", kTooDeepAnswer}};
    else if (parsed.is_discarded()) data = Json{{"error", answer.body}};
    else data = std::move(parsed);
  }

  if (answer.status >= 300 && answer.status <= 399) {
    // Only a write gets here with a redirect (reads follow theirs): it was
    // not registered where it was sent, so it counts as not delivered.
    std::string where;
    for (const auto& [k, v] : answer.headers)
      if (equalsNoCase(k, "Location")) where = v;
    deps_.log.logEvent("error", "api", path + " → " + std::to_string(answer.status) + ": redirección no seguida" +
                                           (where.empty() ? "" : " a " + where));
    // Status 0 rather than the redirect's own number, so callers treat it like a request that did
    // not arrive.
    throw ApiError("El servidor respondió con una redirección (" + std::to_string(answer.status) +
                       ") y no registró la solicitud.",
                   0);
  }

  // An answer nested too deep fails like an error answer, with our text instead of its body.
  if (parseFailure == JsonFailure::tooDeep && answer.status >= 200 && answer.status <= 299) {
    deps_.log.logEvent("error", "api", path + " → " + std::to_string(answer.status) + ": " + kTooDeepAnswer);
    // Unlike the redirect, this keeps the real status, because the server did answer the request.
    throw ApiError(kTooDeepAnswer, answer.status);
  }
  // The message comes from the "error" string if there is one, then from the raw body, then from
  // the status: an empty 502 gives "Error 502". A field such as {"error": 5} is not a string, so
  // the whole body is shown.
  if (answer.status < 200 || answer.status > 299) {
    std::string message;
    if (data && data->is_object() && data->contains("error") && (*data)["error"].is_string())
      message = (*data)["error"].get<std::string>();
    else if (!answer.body.empty())
      message = answer.body;
    else
      message = "Error " + std::to_string(answer.status);
    if (asciiLower(message).find("deployment_not_found") != std::string::npos)
      message = "El servicio que alojaba " + deps_.legacyPreviewHost +
                " ya no tiene esta versión publicada (DEPLOYMENT_NOT_FOUND). La aplicación debe usar el servidor " +
                trimSlash(deps_.productionUrl) + ".";
    deps_.log.logEvent("error", "api", path + " → " + std::to_string(answer.status) + ": " + message);
    if (answer.status == 401 && state_->onUnauthorized) {
      // The handler is copied before the call because it may cancel or replace itself, which would
      // destroy the function while it runs. It finishes before the caller sees the exception.
      auto handler = state_->onUnauthorized;
      handler();
    }
    throw ApiError(message, answer.status);
  }

  // For callers that need a certain shape, a 2xx status is not enough: a missing body or one that
  // the check refuses fails with status 0. The Content-Type goes into the message to show what
  // came instead, for example text/html.
  if (options.answerReadable && !(data && options.answerReadable(*data))) {
    std::string type;
    for (const auto& [k, v] : answer.headers)
      if (equalsNoCase(k, "Content-Type")) type = v;
    std::string what = "Respuesta no válida del servidor (" + std::to_string(answer.status) +
                       (type.empty() ? "" : ", " + type) + ")";
    deps_.log.logEvent("error", "api", path + " → " + std::to_string(answer.status) + ": " + what);
    throw ApiError(what + ".", 0);
  }

  co_return ApiResponse{std::move(data), answer.status, std::move(answer.headers)};
}

// For callers that need just the data; status and headers are dropped, and an ApiError passes
// through.
Task<std::optional<Json>> ApiClient::apiRequest(std::string path, ApiOptions options) {
  auto task = apiSend(std::move(path), std::move(options));
  auto resp = co_await std::move(task);
  co_return std::move(resp.data);
}

// Succeeds when the server reports a truthy "ok" and does not ask for a newer version than
// interfaceVersion. A failed request arrives as the ApiError of apiSend, and the two checks here
// throw runtime_error.
Task<Json> ApiClient::checkServerHealth(std::string interfaceVersion) {
  ApiOptions options;
  options.headers.emplace_back("X-Tallix-Desktop-Version", interfaceVersion);
  auto task = apiRequest("/api/desktop/health", std::move(options));
  auto data = co_await std::move(task);
  Json health = data.value_or(Json());
  if (!health.is_object() || !health.contains("ok") || !jsonTruthy(health["ok"]))
    throw std::runtime_error("Servidor Tallix no disponible.");
  if (auto it = health.find("minDesktopVersion"); it != health.end() && !it->is_null()) {
    // The minimum may come as a string or a number; a number is turned into text, so 2.5 is
    // compared as "2.5".
    std::string min = it->is_string() ? it->get<std::string>() : it->dump();
    if (isVersionLower(interfaceVersion, min))
      throw std::runtime_error("Actualiza Tallix POS a v" + min + " o superior para sincronizar.");
  }
  co_return health;
}

Task<Json> ApiClient::signIn(std::string login, std::string password) {
  const char* ws = " \t\r\n\f\v";
  auto b = login.find_first_not_of(ws);
  // White space around the login is dropped, but the password goes out as it was typed.
  std::string trimmed = b == std::string::npos ? std::string() : login.substr(b, login.find_last_not_of(ws) - b + 1);
  ApiOptions options;
  options.method = "POST";
  options.body = Json{{"login", trimmed}, {"password", password}}.dump();
  auto task = apiRequest("/api/auth/login", std::move(options));
  auto data = (co_await std::move(task)).value_or(Json());
  // The token is stored before this returns, so the caller's next request already carries it. An
  // answer without a token string stores nothing and is returned as it is.
  if (data.is_object() && data.contains("token") && data["token"].is_string()) {
    auto save = deps_.tokens.saveToken(data["token"].get<std::string>());
    co_await std::move(save);
  }
  co_return data;
}

Task<Json> ApiClient::whoAmI() {
  auto task = apiRequest("/api/auth/me");
  co_return (co_await std::move(task)).value_or(Json());
}

// Tells the server and ignores failures. The stored token is left as it is here, and a 401 still
// runs the unauthorized handler, since that happens inside apiSend.
Task<void> ApiClient::signOut() {
  ApiOptions options;
  options.method = "POST";
  options.headers.emplace_back("Accept", "application/json");
  try {
    auto task = apiRequest("/api/auth/logout", std::move(options));
    co_await std::move(task);
  } catch (const std::exception&) {
    // Signing out locally never depends on the server.
  }
}

Task<std::vector<Json>> ApiClient::saleBranches() {
  auto task = apiRequest("/api/branches?storesOnly=true");
  auto data = co_await std::move(task);
  std::vector<Json> out;
  // An empty or non-array answer gives an empty list instead of an error.
  if (data && data->is_array())
    for (auto& b : *data) out.push_back(std::move(b));
  co_return out;
}

Task<Json> ApiClient::selectBranch(std::string branchId) {
  ApiOptions options;
  options.method = "POST";
  options.body = Json{{"branchId", branchId}}.dump();
  auto task = apiRequest("/api/auth/select-branch", std::move(options));
  auto data = (co_await std::move(task)).value_or(Json());
  // The answer may bring a new token for the chosen branch; it replaces the stored one before the
  // caller goes on.
  if (data.is_object() && data.contains("token") && data["token"].is_string()) {
    auto save = deps_.tokens.saveToken(data["token"].get<std::string>());
    co_await std::move(save);
  }
  co_return data;
}

// Compares versions number by number, not as text: "1.9" is lower than "1.10" because 9 is less
// than 10. Missing pieces count as 0, so "2" and "2.0" are equal and neither is lower.
bool isVersionLower(const std::string& a, const std::string& b) {
  auto pieces = [](const std::string& v) {
    std::vector<long long> out;
    std::size_t start = 0;
    for (;;) {
      auto dot = v.find('.', start);
      auto piece = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      long long n = 0;
      for (char c : piece) {
        // Reading stops at the first character that is not a digit, so "3-beta" counts as 3 and a
        // piece such as "v2" as 0.
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Stops soon after a trillion, long before another digit could overflow the number.
        if (n > 1'000'000'000'000LL) break;
      }
      out.push_back(n);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return out;
  };
  auto pa = pieces(a), pb = pieces(b);
  auto n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace tallix::core
