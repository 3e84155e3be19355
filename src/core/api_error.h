#pragma once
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

}  // namespace tallix::core
