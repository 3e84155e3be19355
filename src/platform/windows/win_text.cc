/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into standard C++ errors.
 * An error code carries the category from win32Category(), whose message() goes through
 * errorText() and narrow() to give UTF-8.
 */
#include "platform/windows/win_text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace tallix::platform::windows {

std::wstring wide(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty text returns early.
  if (utf8.empty()) return {};
  if (utf8.size() > INT_MAX) throw std::length_error("text too long");
  // The first call only measures, the second fills. With an explicit length no terminator is
  // counted: the two bytes of "ñ" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > INT_MAX) throw std::length_error("text too long");
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) {
    std::wstring_view w(buffer, n);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
      w.remove_suffix(1);
    text = narrow(w);
  }
  // FormatMessageW allocated this buffer, and LocalFree is its matching release.
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "Error de Windows " + std::to_string(code);
  return text;
}

namespace {
class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return errorText(static_cast<unsigned long>(code)); }
};
}  // namespace

const std::error_category& win32Category() {
  // Error categories compare by address, so every code must share this one instance.
  static const Win32Category category;
  return category;
}

std::error_code lastError() { return {static_cast<int>(GetLastError()), win32Category()}; }

// Call it straight after the failing function, before another API call can replace the thread's
// last error.
void throwLastError(const char* what) { throw std::system_error(lastError(), what); }

}  // namespace tallix::platform::windows
