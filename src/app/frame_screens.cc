#include "app/frame_screens.h"

#include "core/core_services.h"
#include "core/frame_presenter.h"
#include "pos/sale_presenter.h"
#include "app/sale_slot.h"
#include "app/backoffice_slots.h"

namespace tallix::app {

void registerFrameScreens(core::FrameScreens& screens, const FrameWiring& wiring) {
  addBackofficeScreens(screens, wiring);
  // One block per screen, keyed by its slot:
  //   screens.add("pos", [&s = wiring.services](core::FrameScreenContext& frame) { ... });
  screens.add("pos", [wiring](core::FrameScreenContext& frame) { return makeSaleScreen(frame, wiring); });
}

core::FrameFactory frameFactory(FrameWiring wiring) {
  return [wiring](core::FrameStart start) -> std::unique_ptr<bridge::PresenterBase> {
    auto deps = core::frameDepsFrom(wiring.executor, wiring.bridge, wiring.services, std::move(start.session));
    deps.enterFullscreen = std::move(start.enterFullscreen);
    deps.loggedOut = std::move(start.loggedOut);
    deps.openWebPanel = std::move(start.openWebPanel);
    if (auto* requests = start.closeRequests) {
      deps.listenCloseRequests = [requests](std::function<void()> fn) { return requests->listen(std::move(fn)); };
    }
    if (wiring.services.isDesktopShell()) deps.shiftClose.exitProcess = wiring.exitProcess;
    registerFrameScreens(deps.screens, wiring);
    return std::make_unique<core::FramePresenter>(std::move(deps));
  };
}

void registerFrameIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  core::FramePresenter::registerIntents(table, bridge);
  pos::SalePresenter::registerIntents(table, bridge);
  registerBackofficeIntents(table, bridge);
}

}  // namespace tallix::app
