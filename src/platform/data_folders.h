#pragma once
// The per-user data folder: $XDG_DATA_HOME/com.tallix.pos (default
// ~/.local/share) on Linux, %APPDATA%\com.tallix.pos on Windows.
#include <filesystem>

namespace tallix::platform {

// Throws std::runtime_error with the path error text when it cannot be determined.
std::filesystem::path userDataDir();

}  // namespace tallix::platform
