#include "platform/program_image.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "platform/windows/program_folder.h"
#include "platform/windows/win_text.h"

namespace tallix::platform {

// Windows cannot replace a process's image: the sibling runs as a child with
// this process's command line and standard handles, and this process ends
// with its exit status.
void replaceWithSibling(const std::string& name, char**) {
  std::filesystem::path program = windows::programFolder() / (windows::wide(name) + L".exe");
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
