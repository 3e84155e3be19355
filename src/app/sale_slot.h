#pragma once
// The sale screen in the frame's "pos" slot ("Venta"): one SalePresenter per
// branch over the process's services (the frame builds it anew on a switch).
#include <memory>

#include "app/frame_screens.h"
#include "core/frame_screen.h"

namespace tallix::app {

std::unique_ptr<core::FrameScreen> makeSaleScreen(core::FrameScreenContext& frame, const FrameWiring& wiring);

}  // namespace tallix::app
