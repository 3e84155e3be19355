#pragma once
// Linux: hands a verified package to the system's package installer.
//
// The package goes to `pkexec apt-get install -y <absolute path>`: polkit asks
// the administrator's password in the desktop session, and apt installs the
// package with its dependencies. The helper is started directly (no shell, so
// no part of the path is ever interpreted) as this process's child, and waited
// for: pkexec refuses a caller that has gone, and only its exit status says
// whether the new version is installed. On success the program starts again
// from its installed path on the new version; on failure it keeps running.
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

  // The full argument list that install() runs (first element = program,
  // looked up in PATH).
  std::vector<std::string> commandFor(const std::filesystem::path& package) const;

  bool waitsForInstaller() const override { return true; }
  // Starts the installer in a session of its own and returns at once.
  void launch(const std::filesystem::path& package) override;
  // Runs the installer and waits for it. Throws std::runtime_error when the
  // path is not absolute, the program cannot be started or it does not end
  // with status 0.
  void install(const std::filesystem::path& package) override;
  // Replaces this process with the program at its installed path (read at
  // construction, before an install can replace the file), with the same
  // arguments. Returns only by throwing.
  void restartProgram() override;

 private:
  std::vector<std::string> prefix_;
  std::filesystem::path program_;
};

}  // namespace tallix::platform::linux_
