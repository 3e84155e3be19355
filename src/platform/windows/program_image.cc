#include "platform/program_image.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "platform/windows/win_text.h"

namespace tallix::platform {

// Windows cannot replace a process's image: the sibling runs as a child with
// this process's command line and standard handles, and this process ends
// with its exit status.
void replaceWithSibling(const std::string& name, char**) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) throw std::runtime_error("no se conoce la ruta del programa: " + windows::errorText(GetLastError()));
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::filesystem::path program = std::filesystem::path(self).parent_path() / (windows::wide(name) + L".exe");
  std::wstring commandLine = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    throw std::runtime_error("no se pudo iniciar " + windows::narrow(program.native()) + ": " +
                             windows::errorText(GetLastError()));
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 101;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  ExitProcess(status);
}

}  // namespace tallix::platform
