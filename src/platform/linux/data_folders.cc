#include "platform/data_folders.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tallix::platform {

std::filesystem::path userDataDir() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "com.tallix.pos";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / "com.tallix.pos";
  throw std::runtime_error("No se pudo determinar la carpeta de datos del usuario (XDG_DATA_HOME y HOME sin definir)");
}

}  // namespace tallix::platform
