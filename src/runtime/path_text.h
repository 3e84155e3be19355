#pragma once
// Where a path meets text. The program's text is UTF-8; a path's narrow form
// is not (the ANSI code page on Windows, where the native form is UTF-16), so
// a path becomes text and text becomes a path only through these two.
#include <filesystem>
#include <string>
#include <string_view>

namespace tallix {

// The path's UTF-8 form (what SQLite, JSON and log lines take).
std::string pathText(const std::filesystem::path& path);

// The path named by UTF-8 text.
std::filesystem::path textPath(std::string_view utf8);

}  // namespace tallix
