#pragma once
// The per-user folders of the program.
//   Linux: both are $XDG_DATA_HOME/com.tallix.pos (default ~/.local/share).
//   Windows: the databases in LocalAppData\com.tallix.pos (SQLite files never
//   go to a roaming profile), the log file in RoamingAppData\com.tallix.pos.
#include <filesystem>
#include <string_view>

namespace tallix::platform {

// The folder of the databases and the web view's storage. Throws
// std::runtime_error with the path error text when it cannot be determined.
std::filesystem::path userDataDir();

// The folder of the log file "tallix-pos.log"; throws like userDataDir().
std::filesystem::path logFileDir();

// The data folder holds the session, the sales and (outside the shell) the
// token: only its user may enter it or read its files.
// Creates the folder and any missing parents as 0700 and sets the folder
// itself to 0700 (an older start may have made it readable).
void makePrivateDir(const std::filesystem::path& dir);
// Creates the file empty when missing and sets it to 0600. SQLite gives its
// journal files the mode of the database file, so this runs before opening one.
// On Windows the folders under the user's profile already admit the user
// alone, and what is made in them inherits that: both only create.
void makePrivateFile(const std::filesystem::path& file);

// Appends `data` to the file in one write (so a line stays whole beside other
// appenders), creating the file when missing, private to this user, and open
// to other readers and writers meanwhile. Throws std::system_error carrying
// the system's error.
void appendToFile(const std::filesystem::path& file, std::string_view data);

}  // namespace tallix::platform
