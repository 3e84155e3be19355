/*
 * Converts between paths and UTF-8 text through char8_t strings, which std::filesystem treats as
 * UTF-8 whatever the platform's narrow encoding.
 */
#include "runtime/path_text.h"

namespace tallix {

std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::filesystem::path textPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace tallix
