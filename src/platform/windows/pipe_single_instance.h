#pragma once
#include <string>

namespace tallix::platform::windows {

// The pipe of the running instance of `identifier` for this user and logon
// session (exposed for tests).
std::wstring handOverPipeName(const std::string& identifier);

}  // namespace tallix::platform::windows
