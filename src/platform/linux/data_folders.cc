#include "platform/data_folders.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallix::platform {

std::filesystem::path userDataDir() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "com.tallix.pos";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / "com.tallix.pos";
  throw std::runtime_error("No se pudo determinar la carpeta de datos del usuario (XDG_DATA_HOME y HOME sin definir)");
}

std::filesystem::path logFileDir() { return userDataDir(); }

namespace {
[[noreturn]] void fail(const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error("no se pudo proteger", path, std::error_code(errno, std::system_category()));
}
}  // namespace

void makePrivateDir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  // Parents first, so that every folder made here is made private from the start.
  if (dir.has_parent_path() && dir.parent_path() != dir && !std::filesystem::exists(dir.parent_path()))
    makePrivateDir(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(dir);
  if (::chmod(dir.c_str(), 0700) != 0) fail(dir);
}

void makePrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail(file);
  int rc = ::fchmod(fd, 0600);
  int err = errno;
  ::close(fd);
  errno = err;
  if (rc != 0) fail(file);
}

void appendToFile(const std::filesystem::path& file, std::string_view data) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::system_category());
  // A log made readable by an older start is closed to other users too.
  ::fchmod(fd, 0600);
  // Loop only on a short write.
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::system_category());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::system_category());
}

}  // namespace tallix::platform
