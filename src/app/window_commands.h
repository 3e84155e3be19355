#pragma once
// The platform commands of the main window and the process:
// "setWindowFullscreen" {label, value}, "isWindowFullscreen" {label},
// "exitProcess" {code}.
#include "bridge/command_table.h"
#include "platform/window_control.h"

namespace tallix::app {

inline constexpr const char* kMainWindowLabel = "main";

void registerWindowCommands(bridge::CommandTable& table, platform::WindowControl& window);

}  // namespace tallix::app
