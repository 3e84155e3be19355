#pragma once
// How a failed delivery is classified. Shared by both outboxes and by sign-in,
// which reopens the last session on a network error.
#include <exception>
#include <string>

namespace tallix::offline {

bool isNetworkError(const std::exception_ptr& error);
// At first submission: queue rather than refuse.
bool isRetryableFailure(const std::exception_ptr& error, bool systemOnline);
// During replay: the server refused the work for good.
bool isPermanentRejection(const std::exception_ptr& error);

// The error's message, empty when it carries none.
std::string errorMessage(const std::exception_ptr& error);
// The error's message, "Error desconocido" when it carries none.
std::string failureText(const std::exception_ptr& error);

}  // namespace tallix::offline
