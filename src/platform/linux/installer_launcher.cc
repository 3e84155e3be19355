/*
 * Runs the configured installer on a package path and can then replace this process with the
 * installed program. Both ways of running it build the argument list through commandFor and start
 * it through spawn; launch leaves the child running, while install waits and turns its exit status
 * into a return or an exception. The path that restartProgram executes is read once in the
 * constructor, so the object must exist before an installer swaps the file.
 */
#include "platform/linux/installer_launcher.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tallix::platform::linux_ {

namespace {

pid_t spawn(const std::vector<std::string>& command, bool ownSession) {
  auto args = command;
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn call has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A separate session takes the child out of this process's group and terminal, so signals sent
  // to those don't reach it.
  if (ownSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) throw std::runtime_error(std::string("No se pudo iniciar el instalador: ") + std::strerror(rc));
  return pid;
}

}  // namespace

PackageInstallerLauncher::PackageInstallerLauncher()
    : PackageInstallerLauncher({"pkexec", "apt-get", "install", "-y"}) {}

PackageInstallerLauncher::PackageInstallerLauncher(std::vector<std::string> commandPrefix)
    : prefix_(std::move(commandPrefix)) {
  std::error_code ec;
  // A failed read leaves the path empty, which restartProgram reports; construction itself goes
  // on.
  program_ = std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::vector<std::string> PackageInstallerLauncher::commandFor(const std::filesystem::path& package) const {
  // apt reads a bare name as a package to fetch; only an absolute path means this file.
  if (!package.is_absolute()) throw std::runtime_error("El paquete de instalación no tiene una ruta absoluta");
  if (prefix_.empty()) throw std::runtime_error("No hay instalador configurado");
  auto args = prefix_;
  args.push_back(package.string());
  return args;
}

void PackageInstallerLauncher::launch(const std::filesystem::path& package) { spawn(commandFor(package), true); }

void PackageInstallerLauncher::install(const std::filesystem::path& package) {
  pid_t pid = spawn(commandFor(package), false);
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) throw std::runtime_error(std::string("No se pudo esperar al instalador: ") + std::strerror(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFEXITED(status))
    throw std::runtime_error("El instalador terminó con el estado " + std::to_string(WEXITSTATUS(status)));
  throw std::runtime_error("El instalador terminó por la señal " + std::to_string(WTERMSIG(status)));
}

void PackageInstallerLauncher::restartProgram() {
  if (program_.empty()) throw std::runtime_error("No se conoce la ruta del programa");
  // The arguments this process was started with.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  // Each argument ends with a NUL: "pos\0--x\0" is 8 bytes and yields "pos" from 0 and "--x" from
  // 4, then start is 8 and the loop ends. An empty argument is kept as an empty string.
  for (std::size_t start = 0; start < raw.size();) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(program_.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program_.c_str(), argv.data());
  throw std::runtime_error(std::string("No se pudo iniciar la nueva versión: ") + std::strerror(errno));
}

}  // namespace tallix::platform::linux_

namespace tallix::platform {

std::unique_ptr<InstallerLauncher> makeInstallerLauncher() { return std::make_unique<linux_::PackageInstallerLauncher>(); }

}  // namespace tallix::platform
