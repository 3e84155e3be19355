// Kept apart so that a host with its own asset source links without the
// generated asset table.
#include "shell/desktop_host.h"

namespace tallix::shell {

DesktopHost::DesktopHost(int argc, char** argv, bridge::Bridge& bridge)
    : DesktopHost(argc, argv, bridge, [](std::string_view path) { return serveAsset(path); }) {}

}  // namespace tallix::shell
