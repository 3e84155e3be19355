/*
 * Runs the returns screen: it loads recent sales, lets the cashier pick one, and returns goods
 * from it, voids it or prints its receipt again. Intents change the state, and view() rebuilds the
 * whole screen from that state. Loads come from showing the screen, polling, searching, the online
 * and sales signals, and after a return or void; all go through load(), whose quiet form leaves
 * the loading flag and new failures off the screen. Both return dialogs end in sendReturn().
 * Generation counters let waits that have been overtaken end without effect, and loadError_ tells
 * a load's failure from that of a return or void.
 */
#include "backoffice/returns_presenter.h"
#include "offline/stock_action_outbox.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "bridge/attempt.h"
#include "domain/receipt_layout.h"
#include "runtime/checked_integer.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::backoffice {

namespace {

constexpr const char* kOfflineMessage =
    "Devoluciones de otras cajas requieren internet. Las ventas de este PC siguen en Venta.";

// A typed quantity with "," or "." as the decimal mark: empty is 0, below 0 is
// 0; none for what is not a number or lies beyond what a record holds.
std::optional<double> typedQuantity(const std::string& typed) {
  std::string t = trimText(typed);
  // "1,5" is read as 1.5, while "1.234,5" becomes "1.234.5", which strtod cannot read to its end,
  // so it gives none.
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty()) return 0.0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The end check refuses trailing text such as "2kg". The negated comparison also refuses NaN,
  // which strtod accepts as input and which would pass a plain "greater than" test.
  if (end != t.c_str() + t.size() || !(std::fabs(v) <= kRecordNumberLimit)) return std::nullopt;
  return std::max(v, 0.0);
}

constexpr const char* kReturnFailed = "Error al devolver";

std::string quantityText(double q) { return formatNumberEsCl(q); }

// A time that cannot be read is shown as it came.
std::string localTime(const std::string& iso) {
  std::int64_t ms = 0;
  return parseIsoUtc(iso, ms) ? formatLocalDateTime(ms) : iso;
}

}  // namespace

// The base reads the bridge and executor before deps is moved, as bases are initialised first.
// From then on only deps_ may be used, as the print job does.
ReturnsPresenter::ReturnsPresenter(ReturnsPresenterDeps deps)
    : Presenter(deps.bridge, deps.executor, "returns"), deps_(std::move(deps)) {
  printJob_ = std::make_unique<pos::PrintJob>(pos::PrintJob::Deps{
      deps_.executor, deps_.printReceiptText, deps_.desktopShell,
      // The copy is in the print area of the view state; the view opens the dialog.
      guard([this](const std::string&) { bridge().emitEvent("returnsPrint", Json::object()); }),
      guard([this] { changed(); })});
}

ReturnsPresenter::~ReturnsPresenter() {
  onlineSub_.reset();
  salesSub_.reset();
}

// A repeated call with the same value does nothing, so a second showing in a row cannot start a
// second poll loop or subscribe twice.
void ReturnsPresenter::setActive(bool active) {
  if (active == state().active) return;
  edit().active = active;
  // The poll loop of an earlier showing holds the old number and ends when it next wakes.
  ++activation_;
  ++searchGeneration_;  // a search wait pending from before ends unanswered
  if (!active) {
    onlineSub_.reset();
    salesSub_.reset();
    return;
  }
  ++focusRev_;
  // Coming back online loads quietly, so the list catches up without a loading text.
  onlineSub_ = deps_.onlineReport.onSignal(guard([this](bool online) {
    if (online) spawn(load(true));
  }));
  salesSub_ = deps_.salesChanged.listen(guard([this] { spawn(load(true)); }));
  spawn(pollWhileActive(activation_));
  // The first showing loads in full view of the cashier; later ones refresh quietly.
  spawn(load(everShown_));
  everShown_ = true;
}

// Everything tied to the former session's sales goes: the list, the selection, both dialogs, the
// messages and the prepared ticket. The search text stays and applies to the next load. On a
// hidden screen nothing is loaded; clearing everShown_ makes the next showing load openly, as the
// first one does.
void ReturnsPresenter::setSession(core::DesktopSession session) {
  deps_.session = std::move(session);
  printJob_->setTicket(std::nullopt);
  auto& st = edit();
  st.sales.clear();
  st.selectedId.reset();
  st.single.reset();
  st.multi.reset();
  st.error.clear();
  st.success.clear();
  ++searchGeneration_;
  if (st.active) spawn(load(false));
  else everShown_ = false;
}

// Sleeps before it loads, because setActive() starts the first load itself. Hiding and showing
// again moves activation_ from 1 to 3, so the loop started with 1 stops and just the one started
// with 3 goes on.
Task<void> ReturnsPresenter::pollWhileActive(std::uint64_t activation) {
  for (;;) {
    auto wait = sleep(kReturnsPollInterval);
    co_await std::move(wait);
    if (activation != activation_) co_return;
    spawn(load(true));
  }
}

// The generation rises even for a blank text, which loads at once; a wait still pending for the
// earlier text then ends without a second load.
void ReturnsPresenter::setSearch(std::string text) {
  edit().search = std::move(text);
  auto generation = ++searchGeneration_;
  if (trimText(state().search).empty()) spawn(load(false));
  else spawn(searchAfterWait(generation));
}

Task<void> ReturnsPresenter::searchAfterWait(std::uint64_t generation) {
  auto wait = sleep(kReturnsSearchWait);
  co_await std::move(wait);
  // Typing "1" and then "12" within the wait starts two waits. The first wakes with an outdated
  // generation and returns, so one load runs, with the text as it stands in the state.
  if (generation != searchGeneration_) co_return;
  auto run = load(false);
  co_await std::move(run);
}

// A quiet load keeps the present list and shows nothing when it fails; an open one shows the
// loading text and its failure.
Task<void> ReturnsPresenter::load(bool quiet) {
  if (!deps_.onlineReport.isOnline()) {
    // loadError_ keeps a copy of the text, by which clearErrorForLoad() later knows the message as
    // a load's own.
    if (!quiet) edit().error = loadError_ = kOfflineMessage;
    // Even a quiet call ends the loading state here, or the view would stay on its loading text
    // while offline.
    if (state().loading) edit().loading = false;
    co_return;
  }
  if (!quiet) {
    edit().loading = true;
    clearErrorForLoad(false);
  }
  auto request = bridge::attempt(step(listRecentSales(deps_.api, deps_.session.branchId, kReturnsDays, state().search)));
  auto answer = co_await std::move(request);
  if (answer) {
    // Loads may overlap: each answer replaces the list when it arrives.
    auto& st = edit();
    st.sales = std::move(*answer.value);
    // Must run before loadError_ is cleared, since it compares the shown message with it.
    clearErrorForLoad(quiet);
    loadError_.clear();
    // The selection is dropped when its sale is no longer listed, which closes the detail. An open
    // dialog stays, as it carries its own sale id.
    if (st.selectedId && !std::any_of(st.sales.begin(), st.sales.end(), [&](const ListedSale& s) { return s.id == *st.selectedId; }))
      st.selectedId.reset();
  } else if (!quiet) {
    edit().error = loadError_ = core::apiErrorMessageOr(answer.failure, "Error al cargar ventas");
  }
  if (!quiet) edit().loading = false;
}

void ReturnsPresenter::clearErrorForLoad(bool quiet) {
  // A quiet refresh never clears the failure of a return or a void the cashier
  // has yet to read; nor does a search whose answer lands while the return's
  // dialog shows its failure.
  const auto& st = state();
  const bool dialogFailure = (st.single || st.multi) && st.error != loadError_;
  if (st.error.empty()) return;
  // A load's own message goes with either kind of load. With a dialog open on "Error al devolver"
  // and loadError_ empty, neither kind clears it; with no dialog open, an open load does.
  if (st.error == loadError_ || (!quiet && !dialogFailure)) edit().error.clear();
}

// An id that is not in the list leaves the selection as it was.
void ReturnsPresenter::select(const std::string& saleId) {
  for (const auto& s : state().sales)
    if (s.id == saleId) edit().selectedId = saleId;
}

// The pointer leads into state().sales and holds only until a load replaces the list. Copy what is
// needed before any co_await.
const ListedSale* ReturnsPresenter::selectedSale() const {
  if (!state().selectedId) return nullptr;
  for (const auto& s : state().sales)
    if (s.id == *state().selectedId) return &s;
  return nullptr;
}

// One dialog at a time, and none for a voided sale or a line with nothing left.
void ReturnsPresenter::openReturn(const std::string& lineId) {
  const ListedSale* sale = selectedSale();
  if (!sale || sale->voided || state().single || state().multi) return;
  for (const auto& line : sale->items) {
    if (line.id != lineId || line.returnable() <= 0) continue;
    // The dialog takes copies, so a poll that replaces the list while it is open cannot pull its
    // data away. The quantity is text from the start, since it mirrors the input field.
    edit().single = SingleReturnDialog{sale->id, line.productId, line.name, line.returnable(), "1"};
    return;
  }
}

// The text is kept as typed and read only on confirming or drawing, so half-typed input such as
// "1," survives. While a return is being sent it is frozen.
void ReturnsPresenter::setReturnQuantity(std::string typed) {
  if (!state().single || state().saving) return;
  edit().single->quantity = std::move(typed);
}

// The limit may be fractional: with 2.5 left, 2 is accepted and 3 is ignored.
void ReturnsPresenter::chooseReturnQuantity(int quantity) {
  if (!state().single || state().saving || quantity < 1 || quantity > state().single->returnable) return;
  edit().single->quantity = std::to_string(quantity);
}

void ReturnsPresenter::chooseAllReturnable() {
  if (!state().single || state().saving) return;
  // The text must be one typedQuantity() reads back to the same number, because confirmReturn()
  // and the view's "allChosen" both go through it.
  edit().single->quantity = plainDecimal(state().single->returnable);
}

// Refused while sending, so the dialog is still there to show a failure.
void ReturnsPresenter::cancelReturn() {
  if (state().single && !state().saving) edit().single.reset();
}

Task<void> ReturnsPresenter::confirmReturn() {
  if (!state().single || state().saving) co_return;
  const SingleReturnDialog d = *state().single;
  const auto typed = typedQuantity(d.quantity);
  if (!typed) {
    edit().error = kReturnFailed;
    co_return;
  }
  // Empty text reads as 0 and is held to 1, so confirming an empty field returns one unit, or the
  // remainder when less than one is left. Text that is no number was refused above.
  const double quantity = heldReturnQuantity(*typed, d.returnable);
  auto send = sendReturn(d.saleId, {pos::StockLevel{d.productId, quantity}}, "Devolución registrada");
  co_await std::move(send);
}

// Shared by both dialogs. The saving flag is set before the first suspension, so a second confirm
// meanwhile returns at once and the goods are not sent twice.
Task<void> ReturnsPresenter::sendReturn(std::string saleId, std::vector<pos::StockLevel> items, std::string done) {
  edit().saving = true;
  // The refund as the sale stood when it was asked for.
  std::optional<pos::ShiftEntry> refund;
  // Has to come before the call, which moves saleId and items away, and before the wait, during
  // which a poll may replace the sale. Each return gets a new client id, as one sale can be
  // returned in several parts.
  for (const auto& s : state().sales)
    if (s.id == saleId)
      refund = pos::shiftRefundEntry(pos::shift_kind::kReturn, offline::newClientId("return"), s.ticketNumber,
                                     refundOf(s, items), s.paymentMethod, s.paymentBreakdown);
  auto request = bridge::attempt(step(postReturn(deps_.api, std::move(saleId), std::move(items))));
  auto sent = co_await std::move(request);
  edit().saving = false;
  if (!sent) {
    // The dialog stays open with what was entered.
    edit().error = core::apiErrorMessageOr(sent.failure, kReturnFailed);
    co_return;
  }
  // Noted only once the server has accepted the return; a failed one leaves no entry in the shift.
  if (refund && deps_.noteShift) deps_.noteShift(std::move(*refund));
  edit().single.reset();
  edit().multi.reset();
  showSuccess(std::move(done));
  // Brings the new returned quantities. With the dialogs already closed, this open load also
  // clears a failure left over from an earlier try.
  auto reload = load(false);
  co_await std::move(reload);
}

// Starts without quantities; a product with no entry counts as 0 both in the view and on
// confirming.
void ReturnsPresenter::openMultiReturn() {
  const ListedSale* sale = selectedSale();
  if (!sale || sale->voided || state().single || state().multi) return;
  edit().multi = MultiReturnDialog{sale->id, {}};
}

// Quantities are kept by product, so two lines of the same product share one entry.
void ReturnsPresenter::setMultiQuantity(const std::string& productId, std::string typed) {
  if (!state().multi || state().saving) return;
  edit().multi->quantities[productId] = std::move(typed);
}

void ReturnsPresenter::cancelMultiReturn() {
  if (state().multi && !state().saving) edit().multi.reset();
}

// Unlike the single return, 0 here means "leave this product out", so no quantity is raised to 1.
// The limits come from the sale as listed now, not as it was when the dialog opened.
Task<void> ReturnsPresenter::confirmMultiReturn() {
  if (!state().multi || state().saving) co_return;
  const MultiReturnDialog d = *state().multi;
  // What each product may still give back, over all its lines, in the sale's order.
  std::vector<std::pair<std::string, double>> returnable;
  for (const auto& s : state().sales) {
    if (s.id != d.saleId) continue;
    for (const auto& line : s.items) {
      // Two lines of one product with 2 and 1 left make a limit of 3, so a typed 5 sends 3. A
      // negative remainder counts as 0 and does not reduce the other line's share.
      auto it = std::find_if(returnable.begin(), returnable.end(), [&](const auto& r) { return r.first == line.productId; });
      if (it == returnable.end()) returnable.push_back({line.productId, std::max(0.0, line.returnable())});
      else it->second += std::max(0.0, line.returnable());
    }
  }
  std::vector<pos::StockLevel> items;
  for (const auto& [productId, max] : returnable) {
    auto typed = d.quantities.find(productId);
    const auto read = typed == d.quantities.end() ? std::optional<double>(0.0) : typedQuantity(typed->second);
    // One unreadable quantity stops the whole return before anything is sent, and the dialog keeps
    // what was typed.
    if (!read) {
      edit().error = kReturnFailed;
      co_return;
    }
    double q = std::min(*read, max);
    if (q > 0) items.push_back(pos::StockLevel{productId, q});
  }
  if (items.empty()) {
    edit().error = "Indica al menos una cantidad a devolver";
    co_return;
  }
  auto send = sendReturn(d.saleId, std::move(items), "Devolución múltiple registrada");
  co_await std::move(send);
}

// Voids the selected sale as a whole. The voiding flag, set before the wait, blocks a second void
// meanwhile.
Task<void> ReturnsPresenter::voidSelected() {
  const ListedSale* sale = selectedSale();
  if (!sale || sale->voided || state().voiding) co_return;
  // Copied because the sale pointer may not outlast the wait below. The refund entry is also built
  // beforehand, with the sale id as its own id, where a return makes a new one.
  const std::string saleId = sale->id;
  // What is still paid of the sale goes back.
  auto refund = pos::shiftRefundEntry(pos::shift_kind::kVoid, saleId, sale->ticketNumber, sale->shownTotal(),
                                      sale->paymentMethod, sale->paymentBreakdown);
  edit().voiding = true;
  auto request = bridge::attempt(step(voidSale(deps_.api, saleId)));
  auto sent = co_await std::move(request);
  edit().voiding = false;
  if (!sent) {
    edit().error = core::apiErrorMessageOr(sent.failure, "Error al anular");
    co_return;
  }
  if (deps_.noteShift) deps_.noteShift(std::move(refund));
  // The detail closes at once instead of showing the sale as still valid until the reload answers.
  edit().selectedId.reset();
  showSuccess("Venta anulada");
  auto reload = load(false);
  co_await std::move(reload);
}

// Only prepares the ticket; the print job takes it from there, and view() lays it out as the print
// area. The receipt details are read anew each time, or left at their defaults when no source is
// given.
void ReturnsPresenter::reprint() {
  const ListedSale* sale = selectedSale();
  if (!sale) return;
  printJob_->setTicket(reprintTicket(*sale, deps_.receiptInfo ? deps_.receiptInfo() : pos::ReceiptInfo{}));
}

void ReturnsPresenter::afterPrint() { printJob_->afterPrint(); }

void ReturnsPresenter::showSuccess(std::string text) {
  edit().success = std::move(text);
  // If a second message follows before the first one's time is up, the first timer finds
  // generation 1 against 2 and leaves the text, so the newer message gets its full time.
  auto generation = ++successGeneration_;
  after(kReturnsBannerTime, [this, generation] {
    if (generation == successGeneration_) edit().success.clear();
  });
}

// A line with 3 sold and 1 returned shows its unit price followed by "2/3": what is left over what
// was sold. A voided sale still lists its lines, but none of them can be returned.
Json ReturnsPresenter::detailView(const ListedSale& sale) const {
  std::string seller = "Vendedor: " + sale.sellerName;
  if (sale.registerName) seller += " · Caja: " + *sale.registerName;
  Json lines = Json::array();
  for (const auto& line : sale.items) {
    std::string name = line.name;
    if (!line.barcode.empty()) name += " · " + line.barcode;
    lines.push_back({{"id", line.id},
                     {"name", name},
                     {"figures", formatPesos(line.unitPrice) + " · " + quantityText(line.returnable()) + "/" +
                                     quantityText(line.quantity)},
                     {"canReturn", !sale.voided && line.returnable() > 0}});
  }
  return Json{{"id", sale.id},
              {"title", "#" + plainDecimal(sale.ticketNumber)},
              {"voided", sale.voided},
              {"totalLine", "Total " + formatPesos(sale.shownTotal()) + " · " + pos::receiptPaymentText(sale.paymentMethod)},
              {"sellerLine", seller},
              {"lines", std::move(lines)},
              {"voidLabel", state().voiding ? "Anulando…" : "Anular venta"},
              {"voiding", state().voiding}};
}

// Draws from the state, the print job and focusRev_, and changes nothing. Dialogs, detail and
// print area are null when there is nothing to show.
Json ReturnsPresenter::view() const {
  const auto& st = state();
  Json rows = Json::array();
  for (const auto& s : st.sales) {
    std::string goods;
    for (const auto& line : s.items) {
      if (!goods.empty()) goods += ", ";
      // Shows the quantities sold, whatever has been returned since, joined as in "2 Pan, 1
      // Leche".
      goods += quantityText(line.quantity) + " " + line.name;
    }
    rows.push_back({{"id", s.id},
                    {"title", "#" + plainDecimal(s.ticketNumber)},
                    {"total", formatPesos(s.shownTotal())},
                    {"payment", pos::receiptPaymentText(s.paymentMethod)},
                    {"time", localTime(s.createdAt)},
                    {"goods", goods},
                    {"voided", s.voided},
                    {"selected", st.selectedId == s.id}});
  }
  Json list;
  // Loading takes precedence over empty, so a first load does not claim that there are no sales.
  if (st.loading) list = {{"state", "loading"}, {"text", "Cargando ventas…"}};
  else if (st.sales.empty()) list = {{"state", "empty"}, {"text", "Sin ventas en los últimos 90 días"}};
  else list = {{"state", "rows"}, {"text", ""}};
  // The rows go out in every state, also under the loading text.
  list["rows"] = std::move(rows);

  Json single = nullptr;
  if (st.single) {
    const auto& d = *st.single;
    Json choices = Json::array();
    // With 2.5 left, 3 to 8 are disabled. The chosen mark compares numbers, not text, so "2,0"
    // marks 2; unreadable text gives none and marks no choice.
    for (int n = 1; n <= 8; ++n)
      choices.push_back({{"value", n}, {"disabled", n > d.returnable}, {"chosen", typedQuantity(d.quantity) == n}});
    single = {{"title", "Devolver producto"},
              {"name", d.name},
              {"maxLabel", "Cantidad (máx. " + quantityText(d.returnable) + ")"},
              {"max", d.returnable},
              {"quantity", d.quantity},
              {"choices", std::move(choices)},
              {"allChosen", typedQuantity(d.quantity) == d.returnable},
              {"confirmLabel", st.saving ? "Guardando…" : "Confirmar"},
              {"saving", st.saving}};
  }
  Json multi = nullptr;
  if (st.multi) {
    // Found by the dialog's own sale id, not by the selection, which a load may have dropped. If
    // the sale has left the list, the dialog stays open without lines or ticket number.
    const ListedSale* sale = nullptr;
    for (const auto& s : st.sales)
      if (s.id == st.multi->saleId) sale = &s;
    Json lines = Json::array();
    if (sale) {
      for (const auto& line : sale->items) {
        // Lines with nothing left are omitted, so the dialog may show fewer lines than the detail.
        if (line.returnable() <= 0) continue;
        auto typed = st.multi->quantities.find(line.productId);
        lines.push_back({{"id", line.id},
                         {"productId", line.productId},
                         {"name", line.name},
                         {"value", typed == st.multi->quantities.end() ? std::string("0") : typed->second},
                         {"max", line.returnable()},
                         {"maxLabel", "/ " + quantityText(line.returnable())}});
      }
    }
    multi = {{"title", "Devolución múltiple — #" + (sale ? plainDecimal(sale->ticketNumber) : std::string())},
             {"lines", std::move(lines)},
             {"confirmLabel", st.saving ? "Guardando…" : "Confirmar devolución"},
             {"saving", st.saving}};
  }
  Json printArea = nullptr;
  if (const auto& t = printJob_->ticket()) printArea = {{"text", pos::layoutReceipt(*t)}, {"width", t->receiptWidth}};
  const ListedSale* selected = selectedSale();
  return Json{{"search", st.search},
              {"focusRev", focusRev_},
              {"error", st.error},
              {"success", st.success},
              {"list", std::move(list)},
              {"detail", selected ? detailView(*selected) : Json(nullptr)},
              {"single", std::move(single)},
              {"multi", std::move(multi)},
              {"printArea", std::move(printArea)}};
}

// Binds the screen's commands to the methods above. Handlers that start server work return their
// Task, the others finish at once.
void ReturnsPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  // Relies on the argument types declared with each command: at() and get() throw on a missing key
  // or another type. The handlers capture it by value because they outlive this function.
  auto text = [](const Json& a, const char* key) { return a.at(key).get<std::string>(); };
  bridge::Intents<ReturnsPresenter>(table, bridge, "returns")
      .add("setSearch", {{"text", ArgType::String}}, [text](ReturnsPresenter& p, const Json& a) { p.setSearch(text(a, "text")); })
      .add("refresh", {}, [](ReturnsPresenter& p, const Json&) { return p.load(false); })
      .add("select", {{"saleId", ArgType::String}}, [text](ReturnsPresenter& p, const Json& a) { p.select(text(a, "saleId")); })
      .add("openReturn", {{"lineId", ArgType::String}}, [text](ReturnsPresenter& p, const Json& a) { p.openReturn(text(a, "lineId")); })
      .add("setReturnQuantity", {{"text", ArgType::String}},
           [text](ReturnsPresenter& p, const Json& a) { p.setReturnQuantity(text(a, "text")); })
      .add("chooseReturnQuantity", {{"quantity", ArgType::Integer}},
           [](ReturnsPresenter& p, const Json& a) {
             // A number no choice offers is ignored like a disabled choice.
             if (auto q = integerOf<int>(a.at("quantity"))) p.chooseReturnQuantity(*q);
           })
      .add("chooseAllReturnable", {}, [](ReturnsPresenter& p, const Json&) { p.chooseAllReturnable(); })
      .add("cancelReturn", {}, [](ReturnsPresenter& p, const Json&) { p.cancelReturn(); })
      .add("confirmReturn", {}, [](ReturnsPresenter& p, const Json&) { return p.confirmReturn(); })
      .add("openMultiReturn", {}, [](ReturnsPresenter& p, const Json&) { p.openMultiReturn(); })
      .add("setMultiQuantity", {{"productId", ArgType::String}, {"text", ArgType::String}},
           [text](ReturnsPresenter& p, const Json& a) { p.setMultiQuantity(text(a, "productId"), text(a, "text")); })
      .add("cancelMultiReturn", {}, [](ReturnsPresenter& p, const Json&) { p.cancelMultiReturn(); })
      .add("confirmMultiReturn", {}, [](ReturnsPresenter& p, const Json&) { return p.confirmMultiReturn(); })
      .add("voidSale", {}, [](ReturnsPresenter& p, const Json&) { return p.voidSelected(); })
      .add("reprint", {}, [](ReturnsPresenter& p, const Json&) { p.reprint(); })
      .add("afterPrint", {}, [](ReturnsPresenter& p, const Json&) { p.afterPrint(); });
}

}  // namespace tallix::backoffice
