#include "pos/cash_drawer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "services/diagnostic_log.h"
#include "services/preferences.h"

namespace tallix::pos {

bool takesCash(const std::string& method, const std::optional<PaymentBreakdown>& breakdown) {
  if (method == method::kCash) return true;
  return method == method::kOther && breakdown && breakdown->efectivo.value_or(0) > 0;
}

std::string CashDrawer::forSale(const std::string& method, const std::optional<PaymentBreakdown>& breakdown,
                                bool printing) {
  if (!available() || !deps_.prefs.openDrawerOnCash() || !takesCash(method, breakdown)) return {};
  if (printing) return std::string(kDrawerKick);
  asio::co_spawn(deps_.executor, kick(), asio::detached);
  return {};
}

Task<bool> CashDrawer::openByHand(std::string sellerName) {
  // Written before the pulse: an opening nobody can explain is what the owner looks for.
  deps_.log.logEvent("warn", "drawer", "Cajón abierto sin venta por " + (sellerName.empty() ? "—" : sellerName));
  return kick();
}

namespace {

// Holds copies only: the screen that owns the drawer may be gone when the printer answers.
Task<bool> sendPulse(KickDrawer kick, std::optional<std::string> printerName, core::DiagnosticLog& log) {
  bool ok = true;
  try {
    auto task = kick(std::move(printerName));
    co_await std::move(task);
  } catch (...) {
    ok = false;
  }
  if (!ok) log.logEvent("error", "drawer", "Error al abrir el cajón");
  co_return ok;
}

Task<bool> nothing() { co_return false; }

}  // namespace

Task<bool> CashDrawer::kick() {
  if (!available()) return nothing();
  std::optional<std::string> name = deps_.prefs.printerName();
  if (name && name->empty()) name.reset();
  return sendPulse(deps_.kick, std::move(name), deps_.log);
}

}  // namespace tallix::pos
