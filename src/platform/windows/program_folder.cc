/*
 * Asks Windows for the executable's path with a buffer that doubles from MAX_PATH while the result
 * fills it, since a full buffer means truncation, then keeps the parent folder.
 */
#include "platform/windows/program_folder.h"

#include <windows.h>

#include <string>

#include "platform/windows/win_text.h"

namespace tallix::platform::windows {

std::filesystem::path programFolder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) throwLastError("no se conoce la ruta del programa");
    if (n < self.size()) {
      self.resize(n);
      return std::filesystem::path(self).parent_path();
    }
    self.resize(self.size() * 2);
  }
}

}  // namespace tallix::platform::windows
