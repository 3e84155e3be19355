#pragma once
// The cash drawer, driven by the receipt printer: a pulse on the drawer's pin
// goes out at the start of the receipt job of a sale that takes cash (with
// the setting on), alone when that sale prints nothing, or when the cashier
// asks for it. Only inside the desktop shell, where the raw path exists.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/sale_records.h"
#include "runtime/async.h"

namespace tallix::core {
class Preferences;
class DiagnosticLog;
}  // namespace tallix::core

namespace tallix::pos {

// ESC p 0 25 250: pulse on pin 2 (m = 0), on for 25 and off for 250 units of
// 2 ms, the values printers and drawers are shipped for.
inline constexpr std::string_view kDrawerKick{"\x1B\x70\x00\x19\xFA", 5};

// A sale in cash, or a mixed payment with a cash part.
bool takesCash(const std::string& method, const std::optional<PaymentBreakdown>& breakdown);

// One raw job holding only the drawer pulse, to the printer named (none = the default).
using KickDrawer = std::function<Task<void>(std::optional<std::string> printerName)>;

class CashDrawer {
 public:
  struct Deps {
    asio::any_io_executor executor;
    KickDrawer kick;  // empty outside the shell
    bool desktopShell = false;
    core::Preferences& prefs;
    core::DiagnosticLog& log;
  };
  explicit CashDrawer(Deps deps) : deps_(std::move(deps)) {}

  // A confirmed sale: what its receipt job starts with (the pulse, when the
  // setting is on and the sale takes cash). When the sale prints no receipt
  // the pulse goes out alone and the answer is empty.
  std::string forSale(const std::string& method, const std::optional<PaymentBreakdown>& breakdown, bool printing);

  // "Abrir cajón": opened without a sale, written down with who did it. True
  // when the printer took the pulse.
  Task<bool> openByHand(std::string sellerName);

  bool available() const { return deps_.desktopShell && static_cast<bool>(deps_.kick); }

 private:
  Task<bool> kick();
  Deps deps_;
};

}  // namespace tallix::pos
