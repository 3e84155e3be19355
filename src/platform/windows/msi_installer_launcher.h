#pragma once
#include <filesystem>
#include <string>

namespace tallix::platform {

// The command line that starts the installer (exposed for tests). Throws
// std::runtime_error for a package path that is not absolute or holds a quote.
std::wstring msiexecCommandLine(const std::filesystem::path& msiexec, const std::filesystem::path& package);

}  // namespace tallix::platform
