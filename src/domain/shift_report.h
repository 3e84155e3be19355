#pragma once
// What a shift did with money, from the journal this PC keeps of it: the
// figures a cashier counts the drawer against, and the shift report printed
// on the receipt printer. Amounts are whole pesos.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/receipt_records.h"
#include "domain/sale_records.h"
#include "runtime/json.h"

namespace tallix::pos {

namespace shift_kind {
inline constexpr const char* kSale = "sale";
inline constexpr const char* kReturn = "return";
inline constexpr const char* kVoid = "void";
inline constexpr const char* kExpense = "expense";
inline constexpr const char* kConsumption = "consumption";
}  // namespace shift_kind

// One line of the journal. `key` makes it once only: a sale is keyed by its
// clientSaleId, so its later delivery never counts it again.
struct ShiftEntry {
  std::string key;
  std::string kind;
  std::string at;  // ISO-8601 UTC
  double ticketNumber = 0;  // a sale's number (provisional when queued), or the returned sale's
  bool provisional = false;
  std::string method;       // a sale's payment method code
  std::int64_t amount = 0;  // sale total, refund, expense; a consumption's items
  // Cash into the drawer (a sale: all of a cash sale, the cash part of a
  // mixed one) or out of it (a refund paid in cash, an expense).
  std::int64_t cash = 0;
  double units = 0;  // a consumption's quantities
  std::string note;

  Json toJson() const;
  static ShiftEntry fromJson(const Json& j);
};

// A confirmed sale as the journal keeps it.
ShiftEntry shiftSaleEntry(const std::string& clientSaleId, const std::string& method,
                          const std::optional<PaymentBreakdown>& breakdown, double total);
// A refund of `amount` from a sale paid by `method` (a mixed sale gives its
// cash part back in cash first).
ShiftEntry shiftRefundEntry(const std::string& kind, const std::string& id, double ticketNumber, double amount,
                            const std::string& method, const std::optional<PaymentBreakdown>& breakdown);

struct MethodFigure {
  std::string method;
  int count = 0;
  std::int64_t total = 0;
  bool operator==(const MethodFigure&) const = default;
};

struct ShiftFigures {
  int sales = 0;
  std::int64_t salesTotal = 0;
  std::vector<MethodFigure> byMethod;  // efectivo, debito, credito, transferencia, otro; only those used
  std::int64_t salesCash = 0;          // cash sales and the cash parts of mixed ones
  int returns = 0;
  std::int64_t returnsTotal = 0, returnsCash = 0;
  int voids = 0;
  std::int64_t voidsTotal = 0, voidsCash = 0;
  int expenses = 0;
  std::int64_t expensesTotal = 0;
  int consumptions = 0;
  double consumptionUnits = 0;
};

// Entries with the same key count once.
ShiftFigures summarizeShift(const std::vector<ShiftEntry>& entries);

// The opening float plus cash sales, less refunds paid in cash and cash expenses.
std::int64_t expectedCash(const ShiftFigures& figures, std::int64_t openingFloat);

// "Sobra $500", "Falta $500" or "Cuadrado".
std::string cashDifferenceText(std::int64_t expected, std::int64_t counted);

// Digits typed into an amount field, as whole pesos; none when there are none.
std::optional<std::int64_t> typedPesos(const std::string& typed);

struct ShiftReport {
  ShiftFigures figures;
  std::int64_t openingFloat = 0;
  std::optional<std::int64_t> counted;
  std::string sellerName;
  std::string registerName;
  std::string branchName;
  std::int64_t openedMs = 0;
  std::int64_t closedMs = 0;
  ReceiptInfo receiptInfo;  // the heading and the paper width
};

// The report as the receipt printer prints it (58 or 80 mm): the receipt's
// heading, the figures, the count and a signature line.
std::string layoutShiftReport(const ShiftReport& report);

// The same in one line for the diagnostic log.
std::string shiftLogLine(const ShiftReport& report);

}  // namespace tallix::pos
