#pragma once
// Linux: hands a verified package to the system's package installer.
//
// The package goes to `pkexec apt-get install -y <absolute path>`: polkit asks
// the administrator's password in the desktop session, and apt installs the
// package with its dependencies. The helper is started directly (no shell, so
// no part of the path is ever interpreted) in its own session, so it outlives
// this process, which ends right after starting it. apt cannot start the new
// version afterwards; the cashier opens it again.
//
// Windows (the windows/ layer): `msiexec.exe /i <file> /passive /promptrestart
// AUTOLAUNCHAPP=1`, passive mode (progress bar, no questions) and a package
// property that starts the application again when the installation ends.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/installer_launcher.h"

namespace tallix::platform::linux_ {

class PackageInstallerLauncher final : public InstallerLauncher {
 public:
  // The program and arguments before the package path; the default is the
  // polkit + apt form above.
  PackageInstallerLauncher();
  explicit PackageInstallerLauncher(std::vector<std::string> commandPrefix);

  // The full argument list that launch() starts (first element = program,
  // looked up in PATH).
  std::vector<std::string> commandFor(const std::filesystem::path& package) const;

  // Throws std::runtime_error when the path is not absolute or the program
  // cannot be started.
  void launch(const std::filesystem::path& package) override;

 private:
  std::vector<std::string> prefix_;
};

}  // namespace tallix::platform::linux_
