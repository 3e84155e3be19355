#pragma once
// The sale screen of one branch ("Venta"): catalog panel, cart, payment,
// confirmation, receipts, queued and failed work. Three topics:
//   "sale"              the screen (small; every change)
//   "saleResults"       the display rows of the part of the result list ranked
//                       (every search, every change of a figure they show)
//   "saleAhead"         "sale" and "saleResults" for the search texts one key away
// The view never holds the catalog: 100 000 rows are many megabytes to send,
// parse and keep, for the few dozen a list can show.
// What a key *is* the view decides; what it does is decided here.
//
// The screen's code is split by what it does: the search (sale_search), the
// cart rules (sale_cart_rules), the
// opening steps (sale_opening), the checkout (sale_confirmation), the view
// state (sale_view), and here the intents and publishing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/ahead_states.h"
#include "bridge/presenter.h"
#include "services/api_client.h"
#include "services/desktop_session.h"
#include "offline/connectivity.h"
#include "offline/draft_autosave.h"
#include "offline/failed_work.h"
#include "offline/live_stock.h"
#include "offline/online_runner.h"
#include "offline/sale_outbox.h"
#include "offline/sales_changed.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "pos/branch_catalog.h"
#include "pos/cash_drawer.h"
#include "pos/payment.h"
#include "pos/receipt_printer.h"
#include "domain/product_record.h"
#include "domain/sale_records.h"
#include "domain/receipt_records.h"
#include "pos/sale_confirmation.h"
#include "pos/sale_search.h"
#include "pos/shortcuts.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {
class Preferences;
class DiagnosticLog;
}  // namespace tallix::core

namespace tallix::pos {

inline constexpr const char* kNoCatalogMessage = "Sin catálogo. Conéctate al servidor al menos una vez.";
inline constexpr const char* kNoRegisterMessage = "Sin caja asignada. Espera conexión o abre una caja en el panel web.";

struct SalePresenterDeps {
  bridge::Bridge& bridge;
  asio::any_io_executor executor;
  core::DesktopSession session;
  core::Preferences& prefs;
  core::DiagnosticLog& log;
  // Every server call of the screen (catalog, register, receipt information).
  std::function<Task<std::optional<Json>>(std::string path, core::ApiOptions options)> apiRequest;
  std::function<std::string()> deviceId;
  offline::SyncStore& store;
  offline::SaleOutbox& sales;
  offline::StockActionOutbox& actions;
  std::function<bool()> systemOnline;
  offline::Connectivity& connectivity;
  offline::SalesChanged& salesChanged;
  offline::LiveStockDeps liveStock;
  // The frame's shared receipt information and its replacement.
  std::function<ReceiptInfo()> receiptInfo;
  std::function<void(ReceiptInfo)> replaceReceiptInfo;
  // Native printing inside the shell; outside it, the view's print dialog.
  std::function<Task<bool>(std::string text)> printReceiptText;
  bool desktopShell = false;
  std::function<void(const std::string& receiptText, int receiptWidth)> openPrintDialog;
  std::function<void()> openWebPanel;
  // A new clientSaleId (tests fix it).
  std::function<std::string()> newSaleId;
  // The cash drawer on the receipt printer; none: no drawer.
  std::shared_ptr<CashDrawer> drawer{};
};

struct WeightDialog {
  std::string productId;
  std::string amountText;
  std::string error;
};

struct RemovalDialog {
  std::string productId;
  std::string name;
};

// The search is the first part of the state, so the states worked out ahead
// can copy it alone.
struct SaleState : SaleSearch {
  bool loading = true;
  std::vector<std::string> favorites;
  std::vector<CartLine> cart;
  std::string paymentMethod = method::kCash;
  std::optional<PaymentBreakdown> breakdown;
  std::string receivedText;
  bool ownConsumption = false;
  bool printOnConfirm = true;
  bool showReceived = false;
  std::string message;
  std::string registerId, registerName;
  bool noRegister = false;
  std::optional<TicketData> lastTicket;
  std::optional<WeightDialog> weight;
  std::optional<RemovalDialog> removal;
  bool mixedOpen = false;
  bool saving = false;
  bool failedPanelOpen = false;
  bool opened = false;  // the opening steps have all run
};

// Every co_await of the screen goes through step() (or a coroutine of the
// screen that does): once it is gone, none of its work resumes.
class SalePresenter : public bridge::Presenter<SaleState> {
 public:
  explicit SalePresenter(SalePresenterDeps deps);

  // The opening steps, in order; started by the constructor. Completes when
  // they have all run (never, when the screen went meanwhile).
  Task<void> opened();

  // ---- catalog panel
  void setSearch(std::string text);
  void chooseCategory(std::optional<std::string> categoryId);
  void toggleFavorite(const std::string& productId);
  // A click on a result row or a favourite chip.
  void addProductById(const std::string& productId);
  void selectProduct(const std::string& productId);
  // The result list shows positions [first, last): ranks them when they are not yet.
  void showRows(size_t first, size_t last);
  void openWebPanel();

  // ---- cart
  void addToCart(const CatalogProduct& product, double quantity = 1, std::optional<double> amount = std::nullopt);
  void setLineQuantity(const std::string& productId, double quantity);
  // "−"/"+" buttons and the plus and minus keys on a line.
  void adjustLine(const std::string& productId, int delta);
  void editWeight(const std::string& productId);
  void askRemoval(const std::string& productId);
  void confirmRemoval();
  void cancelRemoval();

  // ---- weight dialog
  void setWeightAmount(const std::string& typed);
  void confirmWeight();
  void cancelWeight();

  // ---- keys the view recognised
  // "F1".."F6", "ctrlEnter", "up", "down", "plus", "minus"; ignored while a
  // dialog is open.
  void key(const std::string& key);
  // A scanner burst ending in Enter, or a pasted code.
  Task<void> scanned(std::string code);
  // Enter in the search field with its text.
  Task<void> searchEnter(std::string text);

  // ---- payment
  void setPaymentMethod(const std::string& method);
  void editBreakdown();
  void setMixedField(const std::string& method, const std::string& typed);
  void fillMixedRest(const std::string& method);
  Task<void> confirmMixed();
  void cancelMixed();
  void setPrintOnConfirm(bool on);
  void setShowReceived(bool on);
  void setReceivedText(std::string text);
  void toggleOwnConsumption();

  // ---- confirmation and receipts
  Task<void> confirmSale(ConfirmRequest options = {});
  Task<void> showLocalCopy(std::string branchId);
  Task<void> openRegisterAndReceiptInfo();
  void reprint();
  void afterPrint();
  // "Abrir cajón".
  Task<void> openDrawer();

  // ---- failed work
  void openFailedPanel(bool open);
  Task<void> retryFailed(std::string kind, std::string id);
  Task<void> discardFailed(std::string kind, std::string id);
  Task<void> syncFromSaleScreen();

  // The window became hidden or is being unloaded: keep the draft.
  void leaving();
  // The frame replaced the shared receipt information: the bindings, labels
  // and surcharges shown follow it.
  void receiptInfoChanged() { changed(); }

  const BranchCatalog& catalog() const { return *catalog_; }
  const offline::FailedWorkView& failedWork() const { return failed_->view(); }
  const std::optional<TicketData>& ticketToPrint() const { return printJob_->ticket(); }
  bool dialogOpen() const { return state().weight || state().removal || state().mixedOpen; }
  ShortcutBindings shortcuts() const;
  // Subtotal plus surcharges of the selected payment.
  double totalShown() const;
  Surcharges surcharges() const;

  Json viewState() const;
  // The members of viewState() a search can change, with the search as `search` has it.
  Json searchView(const SaleSearch& search) const;
  Json searchView() const { return searchView(state()); }
  Json view() const override { return viewState(); }
  // At most `mostRows` of the ranked rows.
  Json resultsState(const SaleSearch& search, size_t mostRows = SIZE_MAX) const;
  Json resultsState() const { return resultsState(state()); }

  // The "sale.*" intents, routed to the live sale screen (none: ignored).
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  // sale_opening.cc
  Task<void> openingSteps();
  // The session record kept for offline openings, read at most once per opening.
  Task<std::optional<Json>> sessionRecord();
  Task<void> writeSessionRecord();
  Task<void> reloadCatalog();
  Task<void> reconnected();
  void updateRetryTimer();
  void applyStock(std::vector<offline::StockUpdate> updates);
  void connectivityChanged(bool online);

  // sale_confirmation.cc
  Task<void> confirmOwnConsumption(std::vector<CartLine> cart);
  Task<void> afterSale(SalePayload payload, std::vector<CartLine> cart, std::string method,
                       std::optional<PaymentBreakdown> breakdown, std::string receivedText, bool print,
                       offline::SubmitSaleResult result);
  void receiptSteps(const std::vector<CartLine>& cart, const std::string& method,
                    const std::optional<PaymentBreakdown>& breakdown, const std::string& receivedText, bool print,
                    double number, bool provisional);
  // Shows a stock change and writes it to the local copy; false when the write failed.
  Task<bool> showAndWriteStock(std::vector<CatalogProduct> products);
  // The failed-work counts read again after work was queued.
  Task<void> countQueuedWork();

  // sale_presenter.cc
  const CatalogProduct* product(const std::string& id) const;
  CartLine* line(const std::string& productId);
  void showMessage(std::string text, std::optional<Clock::duration> clearAfter);
  void focusSearch();
  void draftChanged();
  void catalogChanged();
  // A new product list (stock changes, a reload); nothing is written.
  void takeProducts(std::vector<CatalogProduct> products);
  // The search changed: its results go out with the screen.
  void searchChanged();
  // The screen changed; the results go out with it when they did.
  void changed();
  // The search texts one key away from the current one, and the states
  // setSearch would publish for one of them.
  std::vector<std::string> aheadKeys() const;
  Json statesForSearch(const std::string& text) const;
  bool exactStock() const;

  SalePresenterDeps deps_;
  std::unique_ptr<BranchCatalog> catalog_;
  std::unique_ptr<offline::FailedWork> failed_;
  std::unique_ptr<offline::DraftAutosave> draft_;
  std::unique_ptr<offline::LiveStock> liveStock_;
  std::unique_ptr<offline::OnlineRunner> retryTimer_;
  std::unique_ptr<PrintJob> printJob_;
  MixedPaymentDialog mixed_;
  std::unique_ptr<bridge::AheadStates> ahead_;
  ProductIdOrder ids_;
  std::shared_ptr<Event> openedEvent_;
  std::optional<std::optional<Json>> sessionRecord_;
  bool draftRestored_ = false;
  bool resultsDirty_ = true;
  int focusRev_ = 0;
  int searchRev_ = 0;
};

}  // namespace tallix::pos
