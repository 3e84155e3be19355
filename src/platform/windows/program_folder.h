#pragma once
// The folder of the running executable, where its sibling programs and DLLs
// are installed.
#include <filesystem>

namespace tallix::platform::windows {

// Throws std::system_error when Windows cannot tell.
std::filesystem::path programFolder();

}  // namespace tallix::platform::windows
