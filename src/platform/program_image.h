#pragma once
// Starting the program's other executables in place of this process.
#include <string>

namespace tallix::platform {

// Replaces this process with the executable `name` installed beside the
// running one, with the same arguments (argv[0] included, so the window keeps
// this program's name). Returns only by throwing std::runtime_error.
[[noreturn]] void replaceWithSibling(const std::string& name, char** argv);

}  // namespace tallix::platform
