#include "core/shift_close_presenter.h"

#include <exception>
#include <string_view>
#include <vector>

#include "bridge/attempt.h"
#include "domain/receipt_layout.h"
#include "runtime/clock.h"
#include "runtime/es_format.h"

namespace tallix::core {

ShiftClosePresenter::ShiftClosePresenter(bridge::Bridge& bridge, asio::any_io_executor executor, ShiftCloseDeps deps,
                                         ShiftCloseFrame frame, std::string cashierName)
    : Presenter(bridge, std::move(executor), "shiftClose"), deps_(std::move(deps)), frame_(std::move(frame)),
      cashierName_(std::move(cashierName)) {}

void ShiftClosePresenter::open() {
  if (state().open) return;
  auto& st = edit();
  st.open = true;
  st.state = "confirm";
  st.result.reset();
}

void ShiftClosePresenter::close() {
  ++generation_;
  auto& st = edit();
  st.open = false;
  st.state = "confirm";
  st.result.reset();
  st.summary.shown = false;
  st.summary.message.clear();
  st.summary.error.clear();
}

namespace {

struct DialogButton {
  const char* action;
  const char* label;
  bool primary = false;
};

// The buttons of a state, in order. An intent acts only while its button shows.
std::vector<DialogButton> buttonsOf(const ShiftCloseState& st) {
  if (st.state == "confirm") return {{"cancel", "Seguir en caja"}, {"run", "Guardar y cerrar", true}};
  if (st.state == "syncing") return {{"cancel", "Seguir en caja"}};
  if (st.state == "blocked") {
    const std::string reason = st.result ? st.result->reason : "";
    std::vector<DialogButton> out{{"cancel", "Seguir en caja"}};
    if (reason == "failed") out.push_back({"goToSale", "Ir a Venta"});
    if (reason == "pending" || reason == "offline") out.push_back({"run", "Reintentar"});
    out.push_back({"exitKeepingSession", "Cerrar app", true});
    return out;
  }
  return {};
}

}  // namespace

bool ShiftClosePresenter::offers(std::string_view action) const {
  if (!state().open) return false;
  // Beside the buttons of every state but the last, whose end is already under way.
  if (action == "summary") return state().state != "done";
  for (const auto& b : buttonsOf(state()))
    if (action == b.action) return true;
  return false;
}

void ShiftClosePresenter::cancel() {
  if (offers("cancel")) close();
}

Task<void> ShiftClosePresenter::run() {
  // Not offered while syncing: one run per opening at a time.
  if (!offers("run")) co_return;
  unsigned mine = ++generation_;
  {
    auto& st = edit();
    st.state = "syncing";
    st.result.reset();
  }
  offline::FlushResult result;
  if (deps_.flush) {
    auto flush = step(deps_.flush());
    result = co_await std::move(flush);
  } else {
    result.ok = true;  // nothing on this machine can hold work
  }
  // Cancelled (or closed) meanwhile: the answer is not ours to act on.
  if (mine != generation_ || !state().open) co_return;
  if (!result.ok) {
    auto& st = edit();
    st.result = std::move(result);
    st.state = "blocked";
    co_return;
  }
  {
    auto& st = edit();
    st.result = std::move(result);
    st.state = "done";
  }
  auto finish = complete();
  co_await std::move(finish);
}

Task<void> ShiftClosePresenter::complete() {
  deps_.clearShiftAlive();
  if (deps_.endShift) {
    // The count is kept with the shift; a journal that cannot be written does not stop the close.
    auto end = bridge::attempt(step(deps_.endShift(openingFloatAmount(), pos::typedPesos(state().summary.counted))));
    if (!co_await std::move(end)) deps_.logEvent("warn", "shift", "No se pudo cerrar el turno en el registro de este PC");
    auto& summary = edit().summary;
    summary.counted.clear();
    summary.openingFloat.clear();
  }
  try {
    auto out = step(deps_.signOut());
    co_await std::move(out);
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception&) {
    // The local session ends all the same.
  }
  deps_.clearToken();
  deps_.clearDesktopSession();
  deps_.logEvent("info", "auth", "Turno cerrado — sync OK");
  if (deps_.desktopShell) {
    auto wait = sleep(kShiftCloseExitDelay);
    co_await std::move(wait);
    try {
      if (deps_.exitProcess) {
        deps_.exitProcess(0);
        co_return;
      }
    } catch (const std::exception&) {
    }
    // The shell would not end: the session is already closed, so sign in again.
  }
  close();
  frame_.loggedOut();
}

void ShiftClosePresenter::exitKeepingSession() {
  if (!offers("exitKeepingSession")) return;
  deps_.logEvent("info", "auth", "Cierre con operaciones locales — sesión conservada");
  if (deps_.desktopShell) {
    try {
      if (deps_.exitProcess) {
        deps_.exitProcess(0);
        return;
      }
    } catch (const std::exception&) {
    }
  }
  close();
}

void ShiftClosePresenter::goToSale() {
  if (!offers("goToSale")) return;
  close();
  frame_.showSale();
}

// ---------------------------------------------------------------- summary

void ShiftClosePresenter::toggleSummary() {
  if (!offers("summary")) return;
  if (state().summary.shown) {
    edit().summary.shown = false;
    return;
  }
  auto& summary = edit().summary;
  summary.shown = true;
  summary.message.clear();
  summary.error.clear();
  spawn(loadSummary());
}

Task<void> ShiftClosePresenter::loadSummary() {
  const unsigned mine = ++summaryReads_;
  edit().summary.loading = true;
  std::optional<offline::ShiftSnapshot> shift;
  if (!deps_.loadShift) {
    shift.emplace();
  } else {
    // An unreadable journal shows the summary's own error below.
    auto read = bridge::attempt(step(deps_.loadShift()));
    if (auto got = co_await std::move(read)) shift = std::move(*got.value);
  }
  if (mine != summaryReads_) co_return;
  auto& summary = edit().summary;
  summary.loading = false;
  if (!shift) {
    summary.error = kShiftSummaryUnreadable;
    co_return;
  }
  summary.figures = pos::summarizeShift(shift->entries);
  if (summary.openingFloat.empty()) {
    auto prefill = shift->openingFloat ? shift->openingFloat : shift->lastOpeningFloat;
    if (prefill) summary.openingFloat = std::to_string(*prefill);
  }
  summary.shift = std::move(*shift);
}

namespace {

std::string digitsOf(const std::string& typed) {
  std::string out;
  for (char c : typed)
    if (c >= '0' && c <= '9') out.push_back(c);
  // Leading zeros say nothing; twelve digits are more than any drawer holds.
  auto first = out.find_first_not_of('0');
  out = first == std::string::npos ? (out.empty() ? "" : "0") : out.substr(first);
  return out.substr(0, 12);
}

}  // namespace

std::optional<std::int64_t> ShiftClosePresenter::openingFloatAmount() const {
  return pos::typedPesos(state().summary.openingFloat);
}

void ShiftClosePresenter::setOpeningFloat(const std::string& typed) {
  auto digits = digitsOf(typed);
  if (!state().open || digits == state().summary.openingFloat) {
    changed();  // the field shows the digits only
    return;
  }
  edit().summary.openingFloat = std::move(digits);
  if (!deps_.saveOpeningFloat) return;
  // Kept with the shift as it is typed, so the next shift is prefilled with it.
  asio::co_spawn(executor(), deps_.saveOpeningFloat(openingFloatAmount()), [log = deps_.logEvent](std::exception_ptr e) {
    if (e && log) log("warn", "shift", "No se pudo guardar el fondo inicial");
  });
}

void ShiftClosePresenter::setCounted(const std::string& typed) {
  auto digits = digitsOf(typed);
  if (!state().open || digits == state().summary.counted) {
    changed();
    return;
  }
  edit().summary.counted = std::move(digits);
}

pos::ShiftReport ShiftClosePresenter::summaryReport(std::string registerName) const {
  const auto& summary = state().summary;
  pos::ShiftReport r;
  r.figures = summary.figures;
  r.openingFloat = openingFloatAmount().value_or(0);
  r.counted = pos::typedPesos(summary.counted);
  r.sellerName = cashierName_;
  r.registerName = std::move(registerName);
  if (deps_.session) r.branchName = deps_.session().branchName;
  std::int64_t opened = 0;
  if (parseIsoUtc(summary.shift.startedAt, opened)) r.openedMs = opened;
  r.closedMs = Clock::wallNowMs();
  if (!summary.shift.open) r.openedMs = r.closedMs;
  if (deps_.receiptInfo) r.receiptInfo = deps_.receiptInfo();
  return r;
}

Task<void> ShiftClosePresenter::printSummary() {
  if (!state().open || !state().summary.shown || state().summary.printing) co_return;
  {
    auto& summary = edit().summary;
    summary.printing = true;
    summary.message.clear();
    summary.error.clear();
  }
  // Printed as it stands now, read afresh.
  auto read = loadSummary();
  co_await std::move(read);
  std::string registerName;
  if (deps_.registerName) {
    // No register name: the report leaves the line blank.
    auto name = bridge::attempt(step(deps_.registerName()));
    if (auto got = co_await std::move(name)) registerName = std::move(*got.value);
  }
  if (!state().summary.error.empty()) {
    edit().summary.printing = false;
    co_return;
  }
  const auto report = summaryReport(std::move(registerName));
  deps_.logEvent("info", "shift", pos::shiftLogLine(report));
  bool printed = false;
  if (deps_.desktopShell && deps_.printReport) {
    auto print = step(deps_.printReport(pos::layoutShiftReport(report)));
    printed = co_await std::move(print);
  }
  auto& summary = edit().summary;
  summary.printing = false;
  if (!deps_.desktopShell) summary.message = kShiftSummaryNoPrinter;
  else if (printed) summary.message = kShiftSummaryPrinted;
  else summary.error = kShiftSummaryPrintFailed;
}

Json ShiftClosePresenter::summaryView() const {
  const auto& summary = state().summary;
  const auto& f = summary.figures;
  Json rows = Json::array();
  auto row = [&rows](std::string label, std::string value, bool strong, bool indent) {
    rows.push_back(Json{{"label", std::move(label)}, {"value", std::move(value)}, {"strong", strong}, {"indent", indent}});
  };
  auto counted = [](const char* label, int n) { return std::string(label) + " (" + std::to_string(n) + ")"; };
  auto pesos = [](std::int64_t amount) { return formatPesos(static_cast<double>(amount)); };
  row(counted("Ventas", f.sales), pesos(f.salesTotal), true, false);
  for (const auto& m : f.byMethod)
    row(counted(m.method == pos::method::kOther ? "Mixto" : pos::receiptPaymentText(m.method).c_str(), m.count),
        pesos(m.total), false, true);
  row(counted("Devoluciones", f.returns), pesos(f.returnsTotal), false, false);
  if (f.returnsCash > 0) row("en efectivo", pesos(f.returnsCash), false, true);
  row(counted("Anulaciones", f.voids), pesos(f.voidsTotal), false, false);
  if (f.voidsCash > 0) row("en efectivo", pesos(f.voidsCash), false, true);
  row(counted("Gastos de caja", f.expenses), pesos(f.expensesTotal), false, false);
  row(counted("Consumo propio", f.consumptions), plainDecimal(f.consumptionUnits) + " u.", false, false);

  const std::int64_t expected = pos::expectedCash(f, openingFloatAmount().value_or(0));
  Json difference = nullptr;
  if (auto countedCash = pos::typedPesos(summary.counted)) {
    difference = Json{{"text", pos::cashDifferenceText(expected, *countedCash)},
                      {"tone", *countedCash == expected ? "success" : *countedCash > expected ? "warning" : "error"}};
  }
  return Json{{"button", offers("summary") ? Json(kShiftSummaryButton) : Json(nullptr)},
              {"shown", summary.shown},
              {"loading", summary.loading},
              {"rows", std::move(rows)},
              {"expected", expected < 0 ? "-" + pesos(-expected) : pesos(expected)},
              {"openingFloat", summary.openingFloat},
              {"counted", summary.counted},
              {"difference", std::move(difference)},
              {"printLabel", summary.printing ? "Imprimiendo…" : "Imprimir resumen"},
              {"printing", summary.printing},
              {"message", summary.message},
              {"error", summary.error}};
}

void ShiftClosePresenter::setCashierName(std::string name) {
  if (name == cashierName_) return;
  cashierName_ = std::move(name);
  changed();
}

Json ShiftClosePresenter::view() const {
  const auto& st = state();
  Json v{{"open", st.open}, {"state", st.state}, {"title", kShiftCloseTitle}, {"activity", false}};
  if (st.state == "confirm") {
    v["text"] = cashierName_ + kShiftCloseConfirmTail;
  } else if (st.state == "syncing") {
    v["text"] = kShiftCloseSyncing;
    v["activity"] = true;
  } else if (st.state == "blocked") {
    v["text"] = st.result ? st.result->message : "";
  } else {
    v["text"] = kShiftCloseDone;
    v["activity"] = true;
  }
  Json buttons = Json::array();
  for (const auto& b : buttonsOf(st))
    buttons.push_back(Json{{"action", b.action}, {"label", b.label}, {"primary", b.primary}});
  v["buttons"] = std::move(buttons);
  v["result"] = st.result ? st.result->toJson() : Json();
  v["summary"] = summaryView();
  return v;
}

void ShiftClosePresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  bridge::Intents<ShiftClosePresenter>(table, bridge, "shiftClose")
      .add("run", {}, [](ShiftClosePresenter& p, const Json&) { p.startRun(); })
      .add("cancel", {}, [](ShiftClosePresenter& p, const Json&) { p.cancel(); })
      .add("exitKeepingSession", {}, [](ShiftClosePresenter& p, const Json&) { p.exitKeepingSession(); })
      .add("goToSale", {}, [](ShiftClosePresenter& p, const Json&) { p.goToSale(); })
      .add("toggleSummary", {}, [](ShiftClosePresenter& p, const Json&) { p.toggleSummary(); })
      .add("setOpeningFloat", {{"text", bridge::ArgType::String}},
           [](ShiftClosePresenter& p, const Json& a) { p.setOpeningFloat(a["text"].get<std::string>()); })
      .add("setCounted", {{"text", bridge::ArgType::String}},
           [](ShiftClosePresenter& p, const Json& a) { p.setCounted(a["text"].get<std::string>()); })
      .add("printSummary", {}, [](ShiftClosePresenter& p, const Json&) { p.startPrintSummary(); });
}

}  // namespace tallix::core
