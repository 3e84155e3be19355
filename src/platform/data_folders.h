#pragma once
// The per-user data folder: $XDG_DATA_HOME/com.tallix.pos (default
// ~/.local/share) on Linux, %APPDATA%\com.tallix.pos on Windows.
#include <filesystem>

namespace tallix::platform {

// Throws std::runtime_error with the path error text when it cannot be determined.
std::filesystem::path userDataDir();

// The data folder holds the session, the sales and (outside the shell) the
// token: only its user may enter it or read its files.
// Creates the folder and any missing parents as 0700 and sets the folder
// itself to 0700 (an older start may have made it readable).
void makePrivateDir(const std::filesystem::path& dir);
// Creates the file empty when missing and sets it to 0600. SQLite gives its
// journal files the mode of the database file, so this runs before opening one.
void makePrivateFile(const std::filesystem::path& file);

}  // namespace tallix::platform
