/*
 * Turns the journal entries of a shift into totals, the cash the drawer should hold, and two
 * Spanish texts about them. The cash part of a sale or refund is settled when its entry is built,
 * so summarizeShift only has to add entries up, without knowing the breakdown. The printed report
 * and the log line both take their expected cash from expectedCash, which keeps the two in
 * agreement.
 */
#include "domain/shift_report.h"

#include <algorithm>
#include <array>
#include <set>

#include "domain/fields.h"
#include "domain/receipt_layout.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::pos {

namespace {

// This order is also the order of the rows in byMethod, and summarizeShift uses a code's position
// here as its index. A sale whose code is not listed still counts in the sale totals but gets no
// row of its own.
constexpr std::array<const char*, 5> kMethodOrder{method::kCash, method::kDebit, method::kCredit, method::kTransfer,
                                                  method::kOther};

std::string methodLabel(const std::string& code) { return code == method::kOther ? "Mixto" : receiptPaymentText(code); }

// es-CL money with the sign in front of the "$".
std::string pesos(std::int64_t amount) {
  // Expected cash can fall below zero, for instance when expenses exceed the float and the cash
  // sales; -500 then prints as "-$500".
  return amount < 0 ? "-" + formatPesos(static_cast<double>(-amount)) : formatPesos(static_cast<double>(amount));
}

std::string cut(const std::string& text, int width) { return std::string(firstChars(text, static_cast<size_t>(width))); }

std::string counted(int n, const std::string& label) { return label + " (" + std::to_string(n) + ")"; }

}  // namespace

Json ShiftEntry::toJson() const {
  Json j{{"key", key}, {"kind", kind}, {"at", at}, {"amount", amount}, {"cash", cash}};
  // From here on, a field that is zero, false or empty is left out of the stored entry.
  if (ticketNumber != 0) j["ticketNumber"] = jsonNumber(ticketNumber);
  if (provisional) j["provisional"] = true;
  if (!method.empty()) j["method"] = method;
  if (units != 0) j["units"] = jsonNumber(units);
  if (!note.empty()) j["note"] = note;
  return j;
}

ShiftEntry ShiftEntry::fromJson(const Json& j) {
  ShiftEntry e;
  e.key = textField(j, "key");
  e.kind = textField(j, "kind");
  e.at = textField(j, "at");
  e.ticketNumber = numberField(j, "ticketNumber");
  e.provisional = optBoolField(j, "provisional").value_or(false);
  e.method = textField(j, "method");
  e.amount = wholePesos(numberField(j, "amount"));
  e.cash = wholePesos(numberField(j, "cash"));
  e.units = numberField(j, "units");
  e.note = textField(j, "note");
  return e;
}

ShiftEntry shiftSaleEntry(const std::string& clientSaleId, const std::string& method,
                          const std::optional<PaymentBreakdown>& breakdown, double total) {
  // The time, ticket number, provisional flag and note keep their defaults here; the caller has to
  // fill in those it needs.
  ShiftEntry e;
  e.key = std::string(shift_kind::kSale) + ":" + clientSaleId;
  e.kind = shift_kind::kSale;
  e.method = method;
  e.amount = wholePesos(total);
  // The parameter does not hide the namespace of the same name, because a name before "::" is
  // looked up only among namespaces and types. Card and transfer sales leave cash at 0; a mixed
  // sale of 10000 with 4000 in efectivo gives 4000.
  if (method == method::kCash) e.cash = e.amount;
  else if (method == method::kOther && breakdown) e.cash = std::max<std::int64_t>(0, breakdown->efectivo.value_or(0));
  return e;
}

ShiftEntry shiftRefundEntry(const std::string& kind, const std::string& id, double ticketNumber, double amount,
                            const std::string& method, const std::optional<PaymentBreakdown>& breakdown) {
  ShiftEntry e;
  e.key = kind + ":" + id;
  e.kind = kind;
  e.ticketNumber = ticketNumber;
  e.method = method;
  // A negative refund becomes 0. This also keeps the clamp below valid, since its upper bound may
  // not be under its lower one. For a sale with 4000 in efectivo, a refund of 3000 is all cash,
  // and one of 6000 takes 4000 from the drawer.
  e.amount = std::max<std::int64_t>(0, wholePesos(amount));
  if (method == method::kCash) e.cash = e.amount;
  else if (method == method::kOther && breakdown)
    e.cash = std::clamp<std::int64_t>(breakdown->efectivo.value_or(0), 0, e.amount);
  return e;
}

ShiftFigures summarizeShift(const std::vector<ShiftEntry>& entries) {
  ShiftFigures f;
  std::set<std::string> seen;
  std::array<MethodFigure, kMethodOrder.size()> methods{};
  for (const auto& e : entries) {
    // The first entry with a key wins and later ones are dropped whole, even if their amounts
    // differ. Entries without a key cannot be told apart, so each of them counts.
    if (!e.key.empty() && !seen.insert(e.key).second) continue;
    if (e.kind == shift_kind::kSale) {
      ++f.sales;
      f.salesTotal += e.amount;
      f.salesCash += e.cash;
      // The value sought is a std::string, so this compares text and not pointers.
      auto at = std::find(kMethodOrder.begin(), kMethodOrder.end(), e.method);
      if (at != kMethodOrder.end()) {
        auto& m = methods[static_cast<size_t>(at - kMethodOrder.begin())];
        m.method = *at;
        ++m.count;
        m.total += e.amount;
      }
    } else if (e.kind == shift_kind::kReturn) {
      ++f.returns;
      f.returnsTotal += e.amount;
      f.returnsCash += e.cash;
    } else if (e.kind == shift_kind::kVoid) {
      ++f.voids;
      f.voidsTotal += e.amount;
      f.voidsCash += e.cash;
    } else if (e.kind == shift_kind::kExpense) {
      ++f.expenses;
      // Expenses are summed by amount, not by cash, so the whole of each one lowers the expected
      // cash.
      f.expensesTotal += e.amount;
    } else if (e.kind == shift_kind::kConsumption) {
      // Own consumption moves no money: it adds to the count and the units but to no peso total.
      ++f.consumptions;
      f.consumptionUnits += e.units;
    }
  }
  // Methods without a sale keep a count of 0 and are left out; the rest stay in kMethodOrder.
  for (const auto& m : methods)
    if (m.count > 0) f.byMethod.push_back(m);
  return f;
}

std::int64_t expectedCash(const ShiftFigures& f, std::int64_t openingFloat) {
  // A float of 20000 with 50000 in cash sales, 3000 and 2000 refunded in cash and 5000 in expenses
  // gives 60000.
  return openingFloat + f.salesCash - f.returnsCash - f.voidsCash - f.expensesTotal;
}

// Subtracts the smaller from the larger, so the word carries the sign: 60000 expected and 59500
// counted reads "Falta $500".
std::string cashDifferenceText(std::int64_t expected, std::int64_t counted) {
  if (counted > expected) return "Sobra " + formatPesos(static_cast<double>(counted - expected));
  if (counted < expected) return "Falta " + formatPesos(static_cast<double>(expected - counted));
  return "Cuadrado";
}

std::optional<std::int64_t> typedPesos(const std::string& typed) {
  std::int64_t value = 0;
  bool any = false;
  for (char c : typed) {
    // Everything but digits is skipped, signs and separators too: "$12.500" gives 12500 and "-500"
    // gives 500. A typed "0" is a figure, while text without digits gives none.
    if (c < '0' || c > '9') continue;
    any = true;
    // No drawer holds a trillion pesos; the figure stops there instead of overflowing.
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 999999999999);
  }
  if (!any) return std::nullopt;
  return value;
}

std::string layoutShiftReport(const ShiftReport& r) {
  const int w = receiptLineWidth(r.receiptInfo.receiptWidth);
  // A request with no sale in it, made only so that the report can borrow the receipt's heading.
  TicketRequest heading;
  heading.branchName = r.branchName;
  heading.receiptInfo = r.receiptInfo;
  std::vector<std::string> out = receiptHeading(buildTicketData(heading));
  const auto& f = r.figures;
  auto row = [&](const std::string& left, const std::string& right) { out.push_back(twoColumns(left, right, w)); };

  out.emplace_back();
  out.push_back(centreLine("RESUMEN DE TURNO", w));
  out.push_back(ruleLine(w));
  if (!r.sellerName.empty()) out.push_back(cut("Cajero: " + r.sellerName, w));
  if (!r.registerName.empty()) out.push_back(cut("Caja: " + r.registerName, w));
  if (!r.branchName.empty()) out.push_back(cut("Sucursal: " + r.branchName, w));
  out.push_back(cut("Apertura: " + formatReceiptDate(r.openedMs), w));
  out.push_back(cut("Cierre: " + formatReceiptDate(r.closedMs), w));
  out.push_back(ruleLine(w));
  row(counted(f.sales, "VENTAS"), pesos(f.salesTotal));
  for (const auto& m : f.byMethod) row("  " + counted(m.count, methodLabel(m.method)), pesos(m.total));
  row(counted(f.returns, "DEVOLUCIONES"), pesos(f.returnsTotal));
  if (f.returnsCash > 0) row("  en efectivo", pesos(f.returnsCash));
  row(counted(f.voids, "ANULACIONES"), pesos(f.voidsTotal));
  if (f.voidsCash > 0) row("  en efectivo", pesos(f.voidsCash));
  row(counted(f.expenses, "GASTOS DE CAJA"), pesos(f.expensesTotal));
  row(counted(f.consumptions, "CONSUMO PROPIO"), plainDecimal(f.consumptionUnits) + " u.");
  out.push_back(ruleLine(w));
  const std::int64_t expected = expectedCash(f, r.openingFloat);
  row("Fondo inicial", pesos(r.openingFloat));
  row("+ Ventas efectivo", pesos(f.salesCash));
  // Cash returned for returns and voids is joined here, so the four rows above the expected cash
  // add up to it. The totals further up may be larger, as they include refunds not paid in cash.
  row("- Reembolsos", pesos(f.returnsCash + f.voidsCash));
  row("- Gastos de caja", pesos(f.expensesTotal));
  row("EFECTIVO ESPERADO", pesos(expected));
  // A count of 0 is still a count and prints its difference; only a missing one drops both rows.
  if (r.counted) {
    row("Efectivo contado", pesos(*r.counted));
    row("DIFERENCIA", cashDifferenceText(expected, *r.counted));
  }
  out.push_back(ruleLine(w));
  out.emplace_back();
  out.emplace_back();
  // The label takes 7 columns and the underscores fill the rest, which needs w to be at least 7.
  out.push_back("Firma: " + std::string(static_cast<size_t>(w - 7), '_'));
  if (!r.sellerName.empty()) out.push_back(centreLine(r.sellerName, w));
  out.emplace_back();
  out.emplace_back();
  out.emplace_back();
  return joinLines(out);
}

std::string shiftLogLine(const ShiftReport& r) {
  // Returns and voids appear here with their totals, not their cash parts, so the expected cash
  // cannot always be worked out again from this line.
  const auto& f = r.figures;
  const std::int64_t expected = expectedCash(f, r.openingFloat);
  std::string line = "Resumen del turno de " + (r.sellerName.empty() ? std::string("—") : r.sellerName) + " (" +
                     formatReceiptDate(r.openedMs) + " a " + formatReceiptDate(r.closedMs) + "): ventas " +
                     std::to_string(f.sales) + " por " + pesos(f.salesTotal) + ", en efectivo " + pesos(f.salesCash) +
                     "; devoluciones " + std::to_string(f.returns) + " por " + pesos(f.returnsTotal) +
                     "; anulaciones " + std::to_string(f.voids) + " por " + pesos(f.voidsTotal) + "; gastos " +
                     std::to_string(f.expenses) + " por " + pesos(f.expensesTotal) + "; consumo propio " +
                     std::to_string(f.consumptions) + "; fondo inicial " + pesos(r.openingFloat) +
                     "; efectivo esperado " + pesos(expected);
  if (r.counted) line += "; contado " + pesos(*r.counted) + ": " + cashDifferenceText(expected, *r.counted);
  return line;
}

}  // namespace tallix::pos
