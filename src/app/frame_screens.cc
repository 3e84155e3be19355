/*
 * Builds the frame shown while signed in and fills its slots with screens by name.
 * startWithScreens gives the core two factories, one for sign-in and one for the frame; a call of
 * the frame factory assembles fresh dependencies from the wiring, registers the screen factories
 * on them and moves everything into a FramePresenter. The closures copy FrameWiring, but its
 * bridge and services are references and its updates a raw pointer, so those objects must outlive
 * the closures. The intent functions add the commands of the same presenters to a table.
 */
#include "app/frame_screens.h"

#include "core/core_services.h"
#include "core/frame_presenter.h"
#include "core/root_presenter.h"
#include "core/sign_in_presenter.h"
#include "pos/sale_presenter.h"
#include "app/sale_slot.h"
#include "app/backoffice_slots.h"
#include "core/settings_presenter.h"
#include "core/updates.h"
#include "offline/offline_db.h"
#include "pos/receipt_printer.h"
#include "runtime/build_settings.h"

namespace tallix::app {

namespace {

// Owns the settings presenter and turns the frame's notifications into calls on it. The changed
// session and receipt info are not passed on: refresh() is enough because the presenter's
// dependencies read both from the frame.
class SettingsSlot final : public core::FrameScreen {
 public:
  explicit SettingsSlot(std::unique_ptr<core::SettingsPresenter> screen) : screen_(std::move(screen)) {}
  void visibilityChanged(bool visible) override { screen_->setShown(visible); }
  void sessionChanged(const core::DesktopSession&) override { screen_->refresh(); }
  void receiptInfoChanged(const pos::ReceiptInfo&) override { screen_->refresh(); }

 private:
  std::unique_ptr<core::SettingsPresenter> screen_;
};

}  // namespace

// Nothing is built here apart from the table entries: a screen's lambda runs later, with the frame
// that asks for it.
void registerFrameScreens(core::FrameScreens& screens, const FrameWiring& wiring) {
  addBackofficeScreens(screens, wiring);
  // One block per screen, keyed by its slot:
  //   screens.add("pos", [&s = wiring.services](core::FrameScreenContext& frame) { ... });
  screens.add("pos", [wiring](core::FrameScreenContext& frame) { return makeSaleScreen(frame, wiring); });
  screens.add("settings", [wiring](core::FrameScreenContext& frame) {
    auto& services = wiring.services;
    // Shared because the callback below is stored as a copyable function; the printer lives as
    // long as some copy of that callback does.
    auto printer = std::make_shared<pos::ReceiptPrinter>(
        pos::ReceiptPrinter::Deps{wiring.printTicketText, services.isDesktopShell(), services.prefs(), services.log()});
    core::SettingsDeps deps{frame.executor(), frame.bridge(), services.prefs(), services.log(),
                            services.isDesktopShell(), build::kVersion};
    // Session and receipt info are fetched from the frame at the moment of the call, so a change
    // in the frame is seen without rebuilding the screen. The captured reference requires the
    // frame context to outlive the presenter.
    deps.session = [&frame]() -> const core::DesktopSession& { return frame.session(); };
    deps.receiptInfo = [&frame]() -> const pos::ReceiptInfo& { return frame.receiptInfo(); };
    deps.setReceiptWidth = [&frame](int width) { frame.setReceiptWidth(width); };
    // An unset host function gives an empty list here, "unavailable" for updates and false for the
    // clipboard, so the presenter can call all three without checking the host first.
    deps.listPrinters = [list = wiring.listPrinters]() -> Task<std::vector<std::string>> {
      if (!list) co_return std::vector<std::string>{};
      co_return co_await list();
    };
    deps.printReceiptText = [printer](std::string text) { return printer->printReceiptText(std::move(text)); };
    deps.update = [updates = wiring.updates](bool install) -> Task<core::UpdateResult> {
      if (!updates) co_return core::UpdateResult{"unavailable", std::nullopt, std::nullopt};
      co_return co_await updates->checkForUpdates(install);
    };
    deps.setClipboard = [set = wiring.setClipboard](std::string text) -> Task<bool> {
      if (!set) co_return false;
      co_return co_await set(std::move(text));
    };
    deps.clearLocalDatabase = [&services] { return services.offlineDb().clearLocalDatabase(); };
    deps.baseUrl = [&services] { return services.api().resolveBaseUrl(); };
    return std::make_unique<SettingsSlot>(std::make_unique<core::SettingsPresenter>(std::move(deps)));
  });
}

core::FrameFactory frameFactory(FrameWiring wiring) {
  return [wiring](core::FrameStart start) -> std::unique_ptr<bridge::PresenterBase> {
    auto deps = core::frameDepsFrom(wiring.executor, wiring.bridge, wiring.services, std::move(start.session));
    deps.enterFullscreen = std::move(start.enterFullscreen);
    deps.loggedOut = std::move(start.loggedOut);
    deps.openWebPanel = std::move(start.openWebPanel);
    // Without a source of close requests, listenCloseRequests keeps its default.
    if (auto* requests = start.closeRequests) {
      deps.listenCloseRequests = [requests](std::function<void()> fn) { return requests->listen(std::move(fn)); };
    }
    if (wiring.services.isDesktopShell()) deps.shiftClose.exitProcess = wiring.exitProcess;
    auto& services = wiring.services;
    auto printer = std::make_shared<pos::ReceiptPrinter>(
        pos::ReceiptPrinter::Deps{wiring.printTicketText, services.isDesktopShell(), services.prefs(), services.log()});
    deps.shiftClose.printReport = [printer](std::string text) { return printer->printReceiptText(std::move(text)); };
    // The screens must be registered before the next line, which moves deps, and the table with
    // it, into the presenter.
    registerFrameScreens(deps.screens, wiring);
    return std::make_unique<core::FramePresenter>(std::move(deps));
  };
}

void startWithScreens(CoreRuntime& core, CoreRuntime::Options options, FrameWiring wiring) {
  // Both factories have to be in options before start() takes it by move.
  options.makeSignIn = core::SignInPresenter::factory(core.executor(), core.bridge(), wiring.services);
  options.makeFrame = frameFactory(std::move(wiring));
  core.start(std::move(options));
}

void registerFrameIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  core::FramePresenter::registerIntents(table, bridge);
  pos::SalePresenter::registerIntents(table, bridge);
  registerBackofficeIntents(table, bridge);
  core::SettingsPresenter::registerIntents(table, bridge);
}

// Includes the frame's intents already; calling registerFrameIntents on the same table as well
// would add those commands twice.
void registerRootIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  core::RootPresenter::registerIntents(table, bridge);
  registerFrameIntents(table, bridge);
  core::SignInPresenter::registerIntents(table, bridge);
}

}  // namespace tallix::app
