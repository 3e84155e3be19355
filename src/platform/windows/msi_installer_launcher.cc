// Windows Installer: `msiexec.exe /i "<package>" /passive /promptrestart
// AUTOLAUNCHAPP=1`. Passive mode shows progress and asks nothing; the package
// property starts the till again once the installation ends. The installer
// takes over: the caller ends this process right after.
#include "platform/installer_launcher.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/windows/msi_installer_launcher.h"
#include "platform/windows/win_text.h"

namespace tallix::platform {

std::wstring msiexecCommandLine(const std::filesystem::path& msiexec, const std::filesystem::path& package) {
  const std::wstring& file = package.native();
  // A Windows path cannot hold a quote; refusing one keeps the argument whole.
  if (!package.is_absolute() || file.find(L'"') != std::wstring::npos)
    throw std::runtime_error("Ruta del instalador no válida");
  return L"\"" + msiexec.native() + L"\" /i \"" + file + L"\" /passive /promptrestart AUTOLAUNCHAPP=1";
}

namespace {

std::filesystem::path systemMsiexec() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) windows::throwLastError("No se encontró msiexec.exe");
  // The system folder's copy, never one found through the search path.
  return std::filesystem::path(std::wstring(folder, n)) / L"msiexec.exe";
}

class MsiInstallerLauncher final : public InstallerLauncher {
 public:
  void launch(const std::filesystem::path& package) override {
    std::filesystem::path program = systemMsiexec();
    std::wstring command = msiexecCommandLine(program, package);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
      throw std::runtime_error("No se pudo iniciar el instalador: " + windows::errorText(GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> makeInstallerLauncher() { return std::make_unique<MsiInstallerLauncher>(); }

}  // namespace tallix::platform
