#pragma once
// What a confirmed cart becomes: the sale sent to the server and the receipt
// printed for it. Card and credit surcharges reach the receipt only; the
// server prices the sale itself.
#include <optional>
#include <string>
#include <vector>

#include "domain/sale_records.h"
#include "domain/receipt_records.h"

namespace tallix::pos {

// Options of one confirmation: a function key's binding, or the mixed-payment
// dialog. Absent fields leave the screen's choice.
struct ConfirmRequest {
  std::optional<std::string> payment;
  bool breakdownGiven = false;  // the breakdown below was given, even as none
  std::optional<PaymentBreakdown> breakdown;
  std::optional<bool> print;
};

// Items in cart order; a weighed line sends its amount, rounded, as unit price.
SalePayload buildSalePayload(std::string clientSaleId, const std::string& branchId, const std::string& registerId,
                             const std::string& method, const std::optional<PaymentBreakdown>& breakdown,
                             const std::vector<CartLine>& cart, std::string createdAt);

struct SaleTicketInput {
  double ticketNumber = 0;
  bool provisional = false;
  std::vector<CartLine> cart;  // the copy taken when the confirmation began
  std::string method;
  std::optional<PaymentBreakdown> breakdown;
  std::string receivedText;  // as typed when the confirmation began
  std::string branchName;
  std::string registerName;
  std::string sellerName;
  ReceiptInfo receiptInfo;
};

// Lines carry their card surcharge; a credit surcharge is its own line.
TicketData buildSaleTicket(const SaleTicketInput& input);

// What the customer pays: the lines and the surcharges of the method, as the receipt totals it.
double saleTotal(const std::vector<CartLine>& cart, double creditSurcharge, const std::string& method,
                 const std::optional<PaymentBreakdown>& breakdown);

}  // namespace tallix::pos
