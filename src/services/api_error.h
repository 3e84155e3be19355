#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace tallix::core {

// The one error kind of every server call: a Spanish message ready to show
// and the HTTP status, 0 when no answer came.
struct ApiError : std::runtime_error {
  ApiError(std::string message, int status) : std::runtime_error(std::move(message)), status(status) {}
  int status;
  const char* name() const { return "ApiError"; }
};

// What a screen shows for a failure: an ApiError's own message, else (also
// for an ApiError without one) the screen's fixed text.
inline std::string apiErrorMessageOr(const std::exception_ptr& failure, const std::string& fallback) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    return *e.what() ? e.what() : fallback;
  } catch (...) {
    return fallback;
  }
}

}  // namespace tallix::core
