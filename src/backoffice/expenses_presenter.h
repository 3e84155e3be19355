#pragma once
// The cash-expenses screen ("Gastos"), topic "expenses": money taken out of
// the till with a mandatory reason, posted at once so that the owner is told;
// refused offline, nothing queued. Below the form, the branch's expenses of
// the last seven local calendar days. The frame makes a new one per branch.
//
//   {"amount", "reason", "invalid": ""|"amount"|"reason", "focusRev", "error", "success",
//    "submitLabel", "saving", "listTitle", "list": {"state": "loading"|"empty"|"rows", "text", "rows": [...]}}
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/presenter.h"
#include "domain/shift_report.h"
#include "services/api_client.h"
#include "services/desktop_session.h"

namespace tallix::backoffice {

inline constexpr size_t kExpenseReasonMax = 500;

struct CashExpense {
  std::string id;
  std::string reason;
  double amount = 0;
  std::string createdAt;
  std::string userName;
  std::optional<std::string> registerName;
  static CashExpense fromJson(const Json& j);
};

// "/api/cash-expenses?branchId=…&from=…&to=…": local calendar dates, from seven days before today.
std::string expensesPath(const std::string& branchId, std::int64_t nowMs);

// The amount field's text as whole pesos (halves up): every "." removed, the
// first "," as the decimal mark; none when that is not a number above 0, or is
// beyond what any record of an amount holds (kRecordNumberLimit).
std::optional<std::int64_t> expenseAmount(const std::string& text);

struct ExpensesPresenterDeps {
  bridge::Bridge& bridge;
  asio::any_io_executor executor;
  core::DesktopSession session;
  core::ApiCall api;
  std::function<std::string()> deviceId;
  std::function<bool()> systemOnline;
  // The shift's journal on this PC; empty keeps none.
  std::function<void(pos::ShiftEntry)> noteShift{};
};

struct ExpensesState {
  std::string amount;  // digits only
  std::string reason;
  std::optional<std::string> registerId;
  bool saving = false;
  std::string error;
  std::string success;
  std::vector<CashExpense> expenses;
  bool loading = true;
  std::string invalid;  // the empty required field pointed out
};

class ExpensesPresenter : public bridge::Presenter<ExpensesState> {
 public:
  // Asks for the register and loads the list, side by side.
  explicit ExpensesPresenter(ExpensesPresenterDeps deps);

  // Keeps only the decimal digits.
  void setAmount(const std::string& typed);
  // At most 500 characters.
  void setReason(const std::string& typed);
  // "Registrar gasto".
  Task<void> submit();
  Task<void> loadList();
  // The frame shows the screen: the amount field gets the focus.
  void setActive(bool active);

  Json view() const override;
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> askRegister();

  ExpensesPresenterDeps deps_;
  int focusRev_ = 0;
};

}  // namespace tallix::backoffice
