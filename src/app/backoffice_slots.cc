/*
 * Builds the presenters of four back-office screens and connects them to their frame. Each factory
 * is stored under a slot name and later fills a presenter's dependencies from the frame context it
 * is given and from the process-wide services. Three of the presenters are wrapped so that
 * visibility and session changes reach them; orders is held without that wrapper. The services are
 * captured by reference throughout, so they must outlive the registered factories and the screens
 * built by them.
 */
#include "app/backoffice_slots.h"

#include <memory>

#include "backoffice/consumption_presenter.h"
#include "backoffice/expenses_presenter.h"
#include "backoffice/orders_presenter.h"
#include "backoffice/returns_presenter.h"
#include "core/core_services.h"
#include "offline/shift_journal.h"
#include "pos/receipt_printer.h"

namespace tallix::app {

namespace {

// The returned function holds only a reference to services, so copying it is cheap, but no copy
// may be called after the services are gone.
core::ApiCall apiCallOf(core::CoreServices& services) {
  return [&services](std::string path, core::ApiOptions options) {
    return services.api().apiRequest(std::move(path), std::move(options));
  };
}

std::function<void(pos::ShiftEntry)> noteShiftOf(core::CoreServices& services) {
  return [&services](pos::ShiftEntry entry) { services.shiftJournal().note(std::move(entry)); };
}

// A screen whose timers and listeners follow the slot's visibility, and that
// hears branch switches when it has setSession.
template <class P>
class SlotScreen final : public core::FrameScreen {
 public:
  SlotScreen(core::FrameScreenContext& frame, std::unique_ptr<P> screen) : screen_(std::move(screen)) {
    // A slot may already be visible when its screen is built, so the presenter is activated here
    // without waiting for visibilityChanged. In a hidden slot setActive is first called when a
    // change is reported.
    if (frame.visible()) screen_->setActive(true);
  }
  void visibilityChanged(bool visible) override { screen_->setActive(visible); }
  void sessionChanged(const core::DesktopSession& session) override {
    // Decided at compile time for each P: a presenter without a matching setSession still
    // compiles, and the session change is then ignored.
    if constexpr (requires(P& p) { p.setSession(session); }) screen_->setSession(session);
  }

 private:
  std::unique_ptr<P> screen_;
};

template <class P>
std::unique_ptr<core::FrameScreen> slotScreen(core::FrameScreenContext& frame, std::unique_ptr<P> screen) {
  return std::make_unique<SlotScreen<P>>(frame, std::move(screen));
}

}  // namespace

void addBackofficeScreens(core::FrameScreens& screens, const FrameWiring& wiring) {
  // The factories run after this function has returned, so they capture the services object and a
  // copy of the print function, never the wiring reference itself.
  core::CoreServices& services = wiring.services;
  screens.add("orders", [&services](core::FrameScreenContext& frame) {
    // Uses core::holdScreen, so the setActive and setSession forwarding of SlotScreen does not
    // apply to this screen.
    return core::holdScreen(std::make_unique<backoffice::OrdersPresenter>(backoffice::OrdersPresenter::depsFrom(
        frame.executor(), frame.bridge(), [&services] { return services.isOnline(); }, services.api())));
  });
  screens.add("returns", [&services, print = wiring.printTicketText](core::FrameScreenContext& frame) {
    // Shared because the print callback below owns the printer: it lives as long as some copy of
    // that callback does.
    auto printer = std::make_shared<pos::ReceiptPrinter>(
        pos::ReceiptPrinter::Deps{print, services.isDesktopShell(), services.prefs(), services.log()});
    return slotScreen(frame, std::make_unique<backoffice::ReturnsPresenter>(backoffice::ReturnsPresenterDeps{
                                 frame.bridge(), frame.executor(), frame.session(), apiCallOf(services),
                                 services.onlineReport(), services.salesChanged(), [&frame] { return frame.receiptInfo(); },
                                 [printer](std::string text) { return printer->printReceiptText(std::move(text)); },
                                 services.isDesktopShell(), noteShiftOf(services)}));
  });
  screens.add("consumption", [&services](core::FrameScreenContext& frame) {
    return slotScreen(frame, std::make_unique<backoffice::ConsumptionPresenter>(backoffice::ConsumptionPresenterDeps{
                                 frame.bridge(), frame.executor(), frame.session(), apiCallOf(services),
                                 services.offlineDb(), services.stockActionOutbox(),
                                 [&services] { return services.isOnline(); }, services.log()}));
  });
  // Built anew by the frame on every branch switch.
  screens.add("expenses", [&services](core::FrameScreenContext& frame) {
    // The device id and the online state are passed as functions, so the presenter gets the value
    // at the time it asks, not the one at build time.
    return slotScreen(frame, std::make_unique<backoffice::ExpensesPresenter>(backoffice::ExpensesPresenterDeps{
                                 frame.bridge(), frame.executor(), frame.session(), apiCallOf(services),
                                 [&services] { return services.deviceId(); }, [&services] { return services.isOnline(); },
                                 noteShiftOf(services)}));
  });
}

void registerBackofficeIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  backoffice::OrdersPresenter::registerIntents(table, bridge);
  backoffice::ReturnsPresenter::registerIntents(table, bridge);
  backoffice::ConsumptionPresenter::registerIntents(table, bridge);
  backoffice::ExpensesPresenter::registerIntents(table, bridge);
}

}  // namespace tallix::app
