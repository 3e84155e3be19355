/*
 * Finds the running executable's folder through /proc and executes a named file from it under the
 * same process id.
 */
#include "platform/program_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tallix::platform {

void replaceWithSibling(const std::string& name, char** argv) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("no se conoce la ruta del programa: " + ec.message());
  auto program = self.parent_path() / name;
  ::execv(program.c_str(), argv);
  // execv comes back only on failure, with the reason in errno.
  throw std::runtime_error("no se pudo iniciar " + program.string() + ": " + std::strerror(errno));
}

}  // namespace tallix::platform
