#pragma once
// Script injected into every document of the window (all frames): a click on a
// link meant for another window or for an outside program goes to the system's
// default handler through the "openExternalUrl" command instead of the web view.
#include <string>

namespace tallix::shell {

// The script's source.
const std::string& linkInterceptionScript();

}  // namespace tallix::shell
