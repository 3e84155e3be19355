#pragma once
// The back-office screens in their frame slots: "orders", "returns",
// "consumption" and "expenses", over the process's services.
#include "app/frame_screens.h"

namespace tallix::app {

void addBackofficeScreens(core::FrameScreens& screens, const FrameWiring& wiring);
void registerBackofficeIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

}  // namespace tallix::app
