#pragma once
#include <filesystem>
#include <memory>

namespace tallix::platform {

// Starts a verified installer package. Windows: msiexec /i <file> /passive
// /promptrestart with the restart property; the installer takes over and the
// process ends. Linux: the system package installer, waited for; on success
// the program starts again on the new version, on failure it keeps running.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Starts the installer and returns at once (the form where it takes over).
  virtual void launch(const std::filesystem::path& package) = 0;  // throws std::runtime_error
  // Whether install() is used, which waits for the installer to end.
  virtual bool waitsForInstaller() const { return false; }
  // Runs the installer to its end; blocks, so it is called off the core
  // thread. Throws std::runtime_error saying why it did not install.
  virtual void install(const std::filesystem::path& package) { launch(package); }
  // After a successful install: the new version takes this process's place.
  // Does not return, or returns once the restart is under way; throws when
  // the new version cannot be started.
  virtual void restartProgram() {}
};

// The system's installer for a verified update package.
std::unique_ptr<InstallerLauncher> makeInstallerLauncher();

}  // namespace tallix::platform
