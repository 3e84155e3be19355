#pragma once
// The id that names this installation to the server when it asks for its
// cash register. Made once and kept under "tallix_desktop_device_id".
#include <string>

namespace tallix::core {

class Preferences;

std::string getDeviceId(Preferences& prefs);

}  // namespace tallix::core
