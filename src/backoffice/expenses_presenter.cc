/*
 * Records cash taken from the till and shows the branch's recent expenses. Construction starts two
 * independent tasks, one asking for the register and one loading the list. A submit checks the
 * typed fields, posts the expense, notes it in the shift's journal when there is one, and then
 * reloads the list. The saving flag stays set through that whole run, and it blocks edits and a
 * second submit. Failures end up as state that the view renders, not as exceptions to the caller.
 */
#include "backoffice/expenses_presenter.h"

#include <cmath>
#include <cstdlib>

#include "domain/fields.h"
#include "bridge/attempt.h"
#include "offline/stock_action_outbox.h"
#include "services/catalog_api.h"
#include "runtime/checked_integer.h"
#include "runtime/clock.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::backoffice {

CashExpense CashExpense::fromJson(const Json& j) {
  CashExpense e;
  // An element that is not an object becomes a blank expense, so one bad record does not lose the
  // rest of the list.
  if (!j.is_object()) return e;
  e.id = textField(j, "id");
  e.reason = textField(j, "reason");
  e.amount = numberField(j, "amount");
  e.createdAt = textField(j, "createdAt");
  e.userName = nestedTextField(j, "user", "fullName").value_or("");
  // Kept optional, unlike the user's name, so that the view can leave out the register's part of
  // the line.
  e.registerName = nestedTextField(j, "register", "name");
  return e;
}

// Both dates come from the same nowMs: on 10 March, "from" is 3 March and "to" is 10 March.
std::string expensesPath(const std::string& branchId, std::int64_t nowMs) {
  return "/api/cash-expenses?branchId=" + pos::encodeUriComponent(branchId) +
         "&from=" + pos::encodeUriComponent(localDateKey(localDaysBefore(nowMs, 7))) +
         "&to=" + pos::encodeUriComponent(localDateKey(nowMs));
}

// "12.500,5" becomes "12500.5" and gives 12501. A second comma is kept as it is, so "1,2,3"
// becomes "1.2,3", which strtod does not read to the end, and the text is refused.
std::optional<std::int64_t> expenseAmount(const std::string& text) {
  std::string t;
  bool comma = false;
  for (char c : text) {
    if (c == '.') continue;
    if (c == ',' && !comma) {
      comma = true;
      t.push_back('.');
      continue;
    }
    t.push_back(c);
  }
  t = trimText(t);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The end check refuses trailing text. Writing !(v > 0) instead of v <= 0 also refuses NaN,
  // which strtod can produce from letters.
  if (end != t.c_str() + t.size() || !(v > 0)) return std::nullopt;
  return toInteger<std::int64_t>(roundHalfUp(v), kRecordNumberLimit);
}

// The base is built first and reads deps before the member initializer moves it away.
ExpensesPresenter::ExpensesPresenter(ExpensesPresenterDeps deps)
    : Presenter(deps.bridge, deps.executor, "expenses"), deps_(std::move(deps)) {
  spawn(askRegister());
  spawn(loadList());
}

Task<void> ExpensesPresenter::askRegister() {
  core::ApiOptions options;
  options.method = "POST";
  options.body = Json{{"deviceId", deps_.deviceId ? deps_.deviceId() : std::string()}}.dump();
  auto request = bridge::attempt(step(deps_.api(
      "/api/branches/" + pos::encodeUriComponent(deps_.session.branchId) + "/my-register", std::move(options))));
  // Without a register (a failure) the expense is still recorded, against none.
  auto answer = co_await std::move(request);
  // The call must have succeeded, brought a body, and that body must be an object. An empty id is
  // dropped, so registerId is either none or a real text and submit() can send null for none.
  if (answer && *answer.value && (*answer.value)->is_object()) {
    if (auto id = textField(**answer.value, "id"); !id.empty()) edit().registerId = id;
  }
}

Task<void> ExpensesPresenter::loadList() {
  // An unset systemOnline counts as online. Offline, the rows are cleared, so the view shows its
  // empty text and not old expenses.
  if (deps_.systemOnline && !deps_.systemOnline()) {
    edit().expenses.clear();
    edit().loading = false;
    co_return;
  }
  edit().loading = true;
  // The clock is read on every load, so a screen left open past midnight asks for the new dates.
  auto request = bridge::attempt(step(deps_.api(expensesPath(deps_.session.branchId, Clock::wallNowMs()), core::ApiOptions{})));
  auto answer = co_await std::move(request);
  // A failed load shows the empty list, no message.
  std::vector<CashExpense> expenses;
  if (answer && *answer.value && (*answer.value)->is_array())
    for (const auto& e : **answer.value) expenses.push_back(CashExpense::fromJson(e));
  edit().expenses = std::move(expenses);
  edit().loading = false;
}

void ExpensesPresenter::setAmount(const std::string& typed) {
  // Ignored while saving, because a successful submit() clears both fields and would wipe what was
  // typed meanwhile.
  if (state().saving) return;
  edit().amount = keepDigits(typed);
  // The mark goes only when its own field has content: typing "abc" leaves no digits and keeps it.
  if (state().invalid == "amount" && !state().amount.empty()) edit().invalid.clear();
}

void ExpensesPresenter::setReason(const std::string& typed) {
  if (state().saving) return;
  edit().reason = std::string(firstChars(typed, kExpenseReasonMax));
  if (state().invalid == "reason" && !state().reason.empty()) edit().invalid.clear();
}

void ExpensesPresenter::setActive(bool active) {
  if (!active) return;
  // A counter and not a flag, so that each request for focus gives the view a new value. It lives
  // outside the state, hence the explicit changed().
  ++focusRev_;
  changed();
}

Task<void> ExpensesPresenter::submit() {
  if (state().saving) co_return;
  // Both fields are required: the first empty one is pointed out, nothing else happens.
  if (state().amount.empty() || state().reason.empty()) {
    edit().invalid = state().amount.empty() ? "amount" : "reason";
    ++focusRev_;
    co_return;
  }
  // This reference serves only up to the request; after each co_await the code calls edit() again.
  auto& st = edit();
  st.invalid.clear();
  st.error.clear();
  st.success.clear();
  // The field holds digits only, but "0" still gets this far and is refused for not being above
  // zero.
  auto amount = expenseAmount(st.amount);
  if (!amount) {
    st.error = "Ingresa un monto válido";
    co_return;
  }
  const std::string reason = trimText(st.reason);
  if (reason.empty()) {
    st.error = "El motivo es obligatorio (ej. Uber, vuelto, insumos)";
    co_return;
  }
  if (deps_.systemOnline && !deps_.systemOnline()) {
    st.error = "Necesitas internet para registrar un gasto (así el dueño recibe la notificación).";
    co_return;
  }
  // Set before the first suspension, so a second submit arriving during the request returns at
  // once.
  st.saving = true;
  const std::int64_t pesos = *amount;
  core::ApiOptions options;
  options.method = "POST";
  options.body = Json{{"branchId", deps_.session.branchId},
                      {"registerId", st.registerId ? Json(*st.registerId) : Json(nullptr)},
                      {"amount", pesos},
                      {"reason", reason}}
                     .dump();
  auto request = bridge::attempt(step(deps_.api("/api/cash-expenses", std::move(options))));
  auto sent = co_await std::move(request);
  // The typed amount and reason stay in the form, so the user can try again without retyping.
  if (!sent) {
    edit().error = core::apiErrorMessageOr(sent.failure, "No se pudo registrar el gasto");
    edit().saving = false;
    co_return;
  }
  // Noted only once the server has accepted the expense, with the same whole pesos that were
  // posted. The fresh client id in the key keeps two equal expenses apart.
  if (deps_.noteShift) {
    pos::ShiftEntry entry;
    entry.key = std::string(pos::shift_kind::kExpense) + ":" + offline::newClientId("expense");
    entry.kind = pos::shift_kind::kExpense;
    entry.amount = pesos;
    entry.cash = pesos;
    entry.note = reason;
    deps_.noteShift(std::move(entry));
  }
  edit().success = "Gasto de $" + groupThousands(pesos) + " registrado. El dueño fue notificado.";
  edit().amount.clear();
  edit().reason.clear();
  // loadList() does not touch the success text, so the message survives the reload. If the reload
  // fails, the expense still counts as registered and the list is just empty.
  auto reload = loadList();
  co_await std::move(reload);
  edit().saving = false;
}

Json ExpensesPresenter::view() const {
  const auto& st = state();
  Json rows = Json::array();
  for (const auto& e : st.expenses) {
    std::string meta = e.userName;
    if (e.registerName) meta += " · " + *e.registerName;
    std::int64_t ms = 0;
    // A creation time that does not parse is shown as the server sent it.
    meta += " · " + (parseIsoUtc(e.createdAt, ms) ? formatLocalDateTime(ms) : e.createdAt);
    rows.push_back({{"id", e.id}, {"reason", e.reason}, {"meta", meta}, {"amount", formatPesos(e.amount)}});
  }
  Json list;
  // Loading is tested before emptiness, so the first load does not claim that there are no
  // expenses.
  if (st.loading) list = {{"state", "loading"}, {"text", "Cargando…"}};
  else if (st.expenses.empty()) list = {{"state", "empty"}, {"text", "Sin gastos registrados en esta sucursal."}};
  else list = {{"state", "rows"}, {"text", ""}};
  list["rows"] = std::move(rows);
  return Json{{"amount", st.amount},
              {"reason", st.reason},
              {"invalid", st.invalid},
              {"focusRev", focusRev_},
              {"error", st.error},
              {"success", st.success},
              {"saving", st.saving},
              {"submitLabel", st.saving ? "Guardando…" : "Registrar gasto"},
              {"listTitle", "Últimos 7 días · " + deps_.session.branchName},
              {"list", std::move(list)}};
}

void ExpensesPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  bridge::Intents<ExpensesPresenter>(table, bridge, "expenses")
      .add("setAmount", {{"text", ArgType::String}},
           [](ExpensesPresenter& p, const Json& a) { p.setAmount(a.at("text").get<std::string>()); })
      .add("setReason", {{"text", ArgType::String}},
           [](ExpensesPresenter& p, const Json& a) { p.setReason(a.at("text").get<std::string>()); })
      .add("submit", {}, [](ExpensesPresenter& p, const Json&) { return p.submit(); });
}

}  // namespace tallix::backoffice
