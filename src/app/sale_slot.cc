/*
 * Assembles the sale screen for a frame: makeSaleScreen gathers the process's services, the host's
 * printing functions and the frame's own state into one dependency record, builds a SalePresenter
 * from it and wraps that in a slot the frame can own. Most of the callbacks capture the services,
 * frame or bridge by reference, so these must outlive the screen.
 */
#include "app/sale_slot.h"

#include "core/core_services.h"
#include "offline/connectivity.h"
#include "offline/live_stock.h"
#include "offline/sale_outbox.h"
#include "offline/sales_changed.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "pos/cash_drawer.h"
#include "pos/receipt_printer.h"
#include "pos/sale_presenter.h"

namespace tallix::app {

namespace {

// Owns the presenter and forwards the receipt notification without its argument; the presenter has
// a callback of its own that reads the current receipt info from the frame.
class SaleScreenSlot final : public core::FrameScreen {
 public:
  explicit SaleScreenSlot(std::unique_ptr<pos::SalePresenter> screen) : screen_(std::move(screen)) {}
  void receiptInfoChanged(const pos::ReceiptInfo&) override { screen_->receiptInfoChanged(); }

 private:
  std::unique_ptr<pos::SalePresenter> screen_;
};

}  // namespace

std::unique_ptr<core::FrameScreen> makeSaleScreen(core::FrameScreenContext& frame, const FrameWiring& wiring) {
  auto& services = wiring.services;
  auto executor = frame.executor();
  auto& bridge = frame.bridge();
  // The same check goes to the presenter and to the live stock dependencies, so both judge the
  // connection by one source.
  std::function<bool()> online = [&services] { return services.isOnline(); };
  offline::LogFn log = [&services](const std::string& level, const std::string& category, const std::string& message) {
    services.logEvent(level, category, message);
  };
  auto printer = std::make_shared<pos::ReceiptPrinter>(
      pos::ReceiptPrinter::Deps{wiring.printTicketText, services.isDesktopShell(), services.prefs(), services.log()});
  // The values are matched by position, so their order must follow the declaration of
  // SalePresenterDeps; the two empty braces further down hold the places of members left at their
  // empty value.
  pos::SalePresenterDeps deps{
      bridge,
      executor,
      frame.session(),
      services.prefs(),
      services.log(),
      [&services](std::string path, core::ApiOptions options) {
        return services.api().apiRequest(std::move(path), std::move(options));
      },
      [&services] { return services.deviceId(); },
      services.syncStore(),
      services.saleOutbox(),
      services.stockActionOutbox(),
      online,
      services.connectivity(),
      services.salesChanged(),
      offline::liveStockDeps(executor, services.api(), online, log),
      [&frame] { return frame.receiptInfo(); },
      [&frame](pos::ReceiptInfo info) { frame.replaceReceiptInfo(std::move(info)); },
      [printer](std::string text) { return printer->printReceiptText(std::move(text)); },
      services.isDesktopShell(),
      // Outside the shell the view opens the browser's print dialog over the
      // receipt already in its hidden print area.
      [&bridge](const std::string& text, int width) {
        bridge.emitEvent("salePrint", Json{{"text", text}, {"width", width}});
      },
      {},
      {},
      std::make_shared<pos::CashDrawer>(pos::CashDrawer::Deps{executor, wiring.kickDrawer, services.isDesktopShell(),
                                                              services.prefs(), services.log()})};
  return std::make_unique<SaleScreenSlot>(std::make_unique<pos::SalePresenter>(std::move(deps)));
}

}  // namespace tallix::app
