#include "platform/linux/installer_launcher.h"

#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tallix::platform::linux_ {

PackageInstallerLauncher::PackageInstallerLauncher()
    : PackageInstallerLauncher({"pkexec", "apt-get", "install", "-y"}) {}

PackageInstallerLauncher::PackageInstallerLauncher(std::vector<std::string> commandPrefix)
    : prefix_(std::move(commandPrefix)) {}

std::vector<std::string> PackageInstallerLauncher::commandFor(const std::filesystem::path& package) const {
  auto args = prefix_;
  args.push_back(package.string());
  return args;
}

void PackageInstallerLauncher::launch(const std::filesystem::path& package) {
  // apt reads a bare name as a package to fetch; only an absolute path means this file.
  if (!package.is_absolute()) throw std::runtime_error("El paquete de instalación no tiene una ruta absoluta");
  if (prefix_.empty()) throw std::runtime_error("No hay instalador configurado");
  auto args = commandFor(package);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own session: the installer must survive this process ending right after.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("No se pudo iniciar el instalador: ") + std::strerror(rc));
}

}  // namespace tallix::platform::linux_
