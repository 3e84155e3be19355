/*
 * Sorts a caught exception by rethrowing it and looking at its type, status and message text. The
 * submission and replay tests are not opposites: an error with no status that does not look like a
 * network failure is neither retryable while online nor a permanent rejection, so replay keeps
 * such work queued.
 */
#include "offline/sale_outbox_errors.h"

#include <algorithm>
#include <optional>

#include "services/api_error.h"
#include "runtime/http_client.h"

namespace tallix::offline {

namespace {

// The pointer must hold an exception, since rethrowing a null one is undefined. Errors other than
// ApiError have no status.
std::optional<int> statusOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::ApiError& e) {
    return e.status;
  } catch (...) {
  }
  return std::nullopt;
}

std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Capital accented letters the phrases below could carry.
  for (auto [from, to] : {std::pair<std::string, std::string>{"Ó", "ó"}, {"Ú", "ú"}}) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos)) s.replace(pos, from.size(), to);
  }
  return s;
}

}  // namespace

std::string errorMessage(const std::exception_ptr& error) { return messageOf(error); }

bool isNetworkError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    if (e.kind == HttpError::Kind::Transport) return true;
  } catch (...) {
  }
  if (auto status = statusOf(error); status && *status == 0) return true;
  const std::string text = lower(messageOf(error));
  for (const char* needle : {"failed to fetch", "network", "load failed", "networkerror", "error de conexión",
                             "no se pudo conectar"}) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// While online, a 503 is retryable and a 422 is not; offline, even the 422 counts as retryable.
bool isRetryableFailure(const std::exception_ptr& error, bool systemOnline) {
  if (!systemOnline || isNetworkError(error)) return true;
  auto status = statusOf(error);
  return status && (*status >= 500 || *status == 0);
}

// A 404 is final, but 429 only asks the caller to slow down, so that work stays queued.
bool isPermanentRejection(const std::exception_ptr& error) {
  auto status = statusOf(error);
  return status && *status >= 400 && *status <= 499 && *status != 429;
}

std::string failureText(const std::exception_ptr& error) {
  std::string text = messageOf(error);
  return text.empty() ? "Error desconocido" : text;
}

}  // namespace tallix::offline
