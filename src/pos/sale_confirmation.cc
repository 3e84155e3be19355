#include "pos/sale_confirmation.h"

#include "pos/payment.h"
#include "runtime/es_format.h"

namespace tallix::pos {

SalePayload buildSalePayload(std::string clientSaleId, const std::string& branchId, const std::string& registerId,
                             const std::string& method, const std::optional<PaymentBreakdown>& breakdown,
                             const std::vector<CartLine>& cart, std::string createdAt) {
  SalePayload p;
  p.clientSaleId = std::move(clientSaleId);
  p.branchId = branchId;
  if (!registerId.empty()) p.registerId = registerId;
  p.paymentMethod = method;
  if (method == method::kOther) p.paymentBreakdown = breakdown;
  for (const auto& line : cart) p.items.push_back(SaleItem::fromCartLine(line));
  p.createdAt = std::move(createdAt);
  return p;
}

double saleTotal(const std::vector<CartLine>& cart, double creditSurcharge, const std::string& method,
                 const std::optional<PaymentBreakdown>& breakdown) {
  const bool other = method == method::kOther;
  const auto extra = computeSurcharges(cart, creditSurcharge, surchargeMethod(method, other ? breakdown : std::nullopt));
  double subtotal = 0;
  for (const auto& line : cart) subtotal += line.subtotal;
  return subtotal + static_cast<double>(extra.totalExtra);
}

TicketData buildSaleTicket(const SaleTicketInput& in) {
  const bool other = in.method == method::kOther;
  const auto surchargeBy = surchargeMethod(in.method, other ? in.breakdown : std::nullopt);
  const auto extra = computeSurcharges(in.cart, in.receiptInfo.creditSurcharge, surchargeBy);

  TicketRequest r;
  r.ticketNumber = in.ticketNumber;
  for (const auto& line : in.cart) {
    TicketItem item;
    item.name = line.name;
    item.quantity = line.quantity;
    item.subtotal = line.subtotal + static_cast<double>(lineCardSurcharge(line, surchargeBy));
    item.unitPrice = line.quantity > 0 ? item.subtotal / line.quantity : line.unitPrice;
    r.items.push_back(item);
  }
  if (extra.creditExtra > 0) {
    auto credit = static_cast<double>(extra.creditExtra);
    r.items.push_back(TicketItem{"Recargo crédito", 1, credit, credit});
  }
  r.total = saleTotal(in.cart, in.receiptInfo.creditSurcharge, in.method, in.breakdown);
  r.branchName = in.branchName;
  if (!in.registerName.empty()) r.registerName = in.registerName;
  r.sellerName = in.sellerName;
  r.paymentMethod = paymentLabel(in.method, other ? in.breakdown : std::nullopt);
  if (in.method == method::kCash) r.receivedAmount = parseReceivedAmount(in.receivedText);
  r.receiptInfo = in.receiptInfo;
  r.provisional = in.provisional;
  return buildTicketData(r);
}

}  // namespace tallix::pos
