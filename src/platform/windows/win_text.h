#pragma once
// UTF-8 ⇄ UTF-16 for the W functions, and the system's own error texts.
#include <string>
#include <string_view>
#include <system_error>

namespace tallix::platform::windows {

std::wstring wide(std::string_view utf8);      // invalid bytes become U+FFFD
std::string narrow(std::wstring_view utf16);   // unpaired surrogates become U+FFFD

// Error codes of GetLastError(); message() is FormatMessageW's text in UTF-8.
const std::error_category& win32Category();
std::error_code lastError();
std::string errorText(unsigned long code);

// Throws std::system_error for GetLastError(), prefixed with `what`.
[[noreturn]] void throwLastError(const char* what);

}  // namespace tallix::platform::windows
