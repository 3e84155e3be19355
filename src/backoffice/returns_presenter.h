#pragma once
// The returns screen ("Devoluciones"), topic "returns": the branch's sales of
// the last 90 days, single- and multi-line returns, voids and receipt copies.
// It works only online and queues nothing. Its timer (a quiet reload every
// 6000 ms) and its listeners (the system's "online" signal, sales made on this
// machine) run only while it is the active screen.
//
//   {"search", "focusRev", "error", "success", "list": {"state": "loading"|"empty"|"rows", "text", "rows": [row]},
//    "detail": null | {...}, "single": null | {...}, "multi": null | {...}, "printArea": null | {"text", "width"}}
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backoffice/returns.h"
#include "bridge/presenter.h"
#include "domain/shift_report.h"
#include "services/api_client.h"
#include "services/desktop_session.h"
#include "offline/connectivity.h"
#include "offline/sales_changed.h"
#include "pos/receipt_printer.h"
#include "domain/product_record.h"
#include "domain/receipt_records.h"

namespace tallix::backoffice {

inline constexpr auto kReturnsPollInterval = std::chrono::milliseconds(6000);
inline constexpr auto kReturnsSearchWait = std::chrono::milliseconds(300);
inline constexpr auto kReturnsBannerTime = std::chrono::milliseconds(2500);
inline constexpr int kReturnsDays = 90;

struct ReturnsPresenterDeps {
  bridge::Bridge& bridge;
  asio::any_io_executor executor;
  core::DesktopSession session;
  core::ApiCall api;
  // What the system reports now, and its signals ("online" reloads quietly).
  offline::OnlineReport& onlineReport;
  offline::SalesChanged& salesChanged;
  // The frame's receipt information (for copies).
  std::function<pos::ReceiptInfo()> receiptInfo;
  // Native printing inside the shell; outside it the view's print dialog,
  // asked for with the event "returnsPrint" (the text is the state's printArea).
  std::function<Task<bool>(std::string text)> printReceiptText;
  bool desktopShell = false;
  // The shift's journal on this PC; empty keeps none.
  std::function<void(pos::ShiftEntry)> noteShift{};
};

struct SingleReturnDialog {
  std::string saleId;
  std::string productId;
  std::string name;
  double returnable = 0;
  std::string quantity = "1";  // as typed or chosen
};

struct MultiReturnDialog {
  std::string saleId;
  std::map<std::string, std::string> quantities;  // by product id, as typed
};

struct ReturnsState {
  bool active = false;
  std::string search;
  std::vector<ListedSale> sales;
  bool loading = false;
  std::string error;
  std::string success;
  std::optional<std::string> selectedId;
  std::optional<SingleReturnDialog> single;
  std::optional<MultiReturnDialog> multi;
  bool saving = false;   // a dialog's confirmation is being sent
  bool voiding = false;  // "Anulando…"
};

class ReturnsPresenter : public bridge::Presenter<ReturnsState> {
 public:
  explicit ReturnsPresenter(ReturnsPresenterDeps deps);
  ~ReturnsPresenter() override;

  // The frame shows or hides the screen.
  void setActive(bool active);
  // A branch switch: the list starts again for the new branch.
  void setSession(core::DesktopSession session);

  // Loads 300 ms after the last change, at once when the trimmed text is empty.
  void setSearch(std::string text);
  // "Actualizar" (not quiet) and the quiet reloads.
  Task<void> load(bool quiet);
  // What loading said goes with the next load. A return's failure stays while
  // its dialog is open; otherwise a load the cashier asked for clears it.
  void clearErrorForLoad(bool quiet);
  void select(const std::string& saleId);

  // "Devolver" on a line of the selected sale.
  void openReturn(const std::string& lineId);
  void setReturnQuantity(std::string typed);
  // A quick choice 1..8 (above the returnable quantity: ignored) or "Todas".
  void chooseReturnQuantity(int quantity);
  void chooseAllReturnable();
  void cancelReturn();
  Task<void> confirmReturn();

  // "Devolución múltiple".
  void openMultiReturn();
  void setMultiQuantity(const std::string& productId, std::string typed);
  void cancelMultiReturn();
  Task<void> confirmMultiReturn();

  // "Anular venta": at once, no confirmation step.
  Task<void> voidSelected();

  // "Reimprimir boleta" and the view's "afterprint".
  void reprint();
  void afterPrint();

  const ListedSale* selectedSale() const;
  const std::optional<pos::TicketData>& ticketToPrint() const { return printJob_->ticket(); }

  Json view() const override;
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> searchAfterWait(std::uint64_t generation);
  Task<void> pollWhileActive(std::uint64_t activation);
  // Both dialogs' confirmation: on success the dialog closes, `done` shows and the list reloads.
  Task<void> sendReturn(std::string saleId, std::vector<pos::StockLevel> items, std::string done);
  void showSuccess(std::string text);
  Json detailView(const ListedSale& sale) const;

  ReturnsPresenterDeps deps_;
  std::unique_ptr<pos::PrintJob> printJob_;
  offline::Subscription onlineSub_;
  offline::Subscription salesSub_;
  std::uint64_t activation_ = 0;
  std::uint64_t searchGeneration_ = 0;
  std::uint64_t successGeneration_ = 0;
  bool everShown_ = false;
  std::string loadError_;  // the error text the last load showed, if any
  int focusRev_ = 0;
};

}  // namespace tallix::backoffice
