#pragma once
#include <filesystem>

namespace tallix::platform {

// Starts a verified installer package. Windows: msiexec /i <file> /passive
// /promptrestart with the restart property; Linux: the system package installer.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual void launch(const std::filesystem::path& package) = 0;  // throws std::runtime_error
};

}  // namespace tallix::platform
