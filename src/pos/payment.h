#pragma once
// Payment side of a sale: method labels, card and credit surcharges, mixed
// payments and the cash handed over.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/sale_records.h"

namespace tallix::pos {

// "Efectivo", "Débito", …; a code without a label comes back unchanged.
std::string methodLabel(const std::string& code);
// One of the codes a sale is sent with: "efectivo", "debito", "credito",
// "transferencia", "otro" ("tarjeta" has a label but is never sent).
bool isSaleMethod(std::string_view code);

// Read as a number (unreadable is 0), halves up; kept only when above 0.
std::int64_t positiveWhole(const Json& value);
std::int64_t positiveWhole(double value);

// A breakdown from an object or from JSON text; none when nothing is above 0.
std::optional<PaymentBreakdown> parseBreakdown(const Json& value);
std::int64_t breakdownSum(const std::optional<PaymentBreakdown>& breakdown);

// The method whose surcharges apply: a mixed payment counts as its most
// expensive part (credit, then debit).
std::string surchargeMethod(const std::string& method, const std::optional<PaymentBreakdown>& breakdown);

struct Surcharges {
  std::int64_t cardExtra = 0;
  std::int64_t creditExtra = 0;
  std::int64_t totalExtra = 0;
  bool operator==(const Surcharges&) const = default;
};
// Card surcharge of one line under a method (whole units only).
std::int64_t lineCardSurcharge(const CartLine& line, const std::string& surchargeMethod);
Surcharges computeSurcharges(const std::vector<CartLine>& lines, double creditSurcharge, const std::string& surchargeMethod);

// "Mixto (Efectivo $5.000 + Débito $3.000)" for a mixed payment, else the label.
std::string paymentLabel(const std::string& method, const std::optional<PaymentBreakdown>& breakdown);

// "5.000" -> 5000, "5 000" -> 5000, "5000,5" -> 5000.5; unreadable or negative -> 0.
double parseReceivedAmount(std::string_view text);

// The "Pago mixto" dialog, ready for a presenter: the four fields keep only
// digits, everything else is worked out from them.
class MixedPaymentDialog {
 public:
  // Field order on screen.
  static constexpr std::array<const char*, 4> kFields = {"efectivo", "debito", "credito", "transferencia"};

  void open(double cartSubtotal, std::vector<CartLine> lines, double creditSurcharge,
            const std::optional<PaymentBreakdown>& initial);

  // Unknown field names are ignored.
  void setField(std::string_view method, std::string_view typed);
  // "Resto": the field takes what is left of the total to cover.
  void fillRest(std::string_view method);
  // The breakdown to confirm with, or none with the error text set.
  std::optional<PaymentBreakdown> confirm();

  const std::string& field(std::string_view method) const;
  const std::string& error() const { return error_; }
  std::optional<PaymentBreakdown> entered() const;
  std::int64_t totalToCover() const;
  std::int64_t sum() const;
  std::int64_t difference() const { return totalToCover() - sum(); }
  // "Suma $8.000 · completo"
  std::string summary() const;
  Json viewState() const;

 private:
  int slot(std::string_view method) const;
  std::int64_t amountOf(int slot) const;

  double subtotal_ = 0;
  std::vector<CartLine> lines_;
  double creditSurcharge_ = 0;
  std::array<std::string, 4> fields_;
  std::string error_;
};

}  // namespace tallix::pos
