/*
 * Works out what a sale costs, in whole pesos held in doubles. priceSale() first settles which
 * payment method decides the surcharges, then prices each line by weight or by unit and adds up
 * the totals. The functions keep no state, so equal input gives equal figures.
 */
#include "pricing.h"

#include <cmath>

namespace tallix::devserver {

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
double roundHalfUp(double value) { return std::floor(value + 0.5); }

double positiveWholePesos(double value) {
  if (!std::isfinite(value)) return 0;
  double whole = roundHalfUp(value);
  return whole > 0 ? whole : 0;
}

// Counts whole units only. With a pack of 3 for 2500 and a unit price of 1000, 7 units make 2
// packs and 1 single: 5000 + 1000 = 6000. A minimum below 2 or a missing pack price means no
// promotion.
double linePrice(const PriceRule& rule, double quantity) {
  double n = std::max(0.0, std::floor(quantity));
  int m = rule.promoMinQuantity;
  if (m >= 2 && rule.promoPackPrice && *rule.promoPackPrice >= 0) {
    double packs = std::floor(n / m);
    return packs * *rule.promoPackPrice + (n - packs * m) * rule.salePrice;
  }
  return n * rule.salePrice;
}

std::string surchargeMethod(const std::string& method, const std::map<std::string, double>& breakdown) {
  if (method != "otro") return method;
  // For a split payment the order of this list decides, not the amounts: 5000 "debito" with 3000
  // "credito" is treated as "credito". Amounts that round to 0 do not count.
  for (const char* code : {"credito", "debito", "transferencia", "efectivo"}) {
    auto it = breakdown.find(code);
    if (it != breakdown.end() && roundHalfUp(it->second) > 0) return code;
  }
  return method;
}

PricedSale priceSale(const std::vector<SaleLineInput>& lines,
                     const std::map<std::string, PriceRule>& rules, const std::string& method,
                     const std::map<std::string, double>& breakdown, double creditSurcharge) {
  std::string surcharged = surchargeMethod(method, breakdown);
  bool card = surcharged == "debito" || surcharged == "credito";
  PricedSale sale;
  for (const auto& in : lines) {
    // at() throws std::out_of_range for a product without a rule, so the caller must supply one
    // for each line.
    const PriceRule& rule = rules.at(in.productId);
    PricedLine line;
    line.productId = in.productId;
    line.quantity = in.quantity;
    // A weighed line costs at least 1 peso, and a given lineAmount wins over the calculation.
    // Without one, 0.25 at 1990 is 497.5 and becomes 498.
    if (rule.soldByWeight)
      line.subtotal = in.lineAmount ? std::max(1.0, roundHalfUp(*in.lineAmount))
                                    : std::max(1.0, roundHalfUp(in.quantity * rule.salePrice));
    else
      line.subtotal = roundHalfUp(linePrice(rule, in.quantity));
    // Charged per whole unit, so a weighed line of 0.25 carries no card surcharge.
    if (card) line.surcharge = positiveWholePesos(rule.cardSurcharge) * std::max(0.0, std::floor(in.quantity));
    line.unitPrice = in.quantity > 0 ? (line.subtotal + line.surcharge) / in.quantity : 0;
    sale.subtotal += line.subtotal;
    sale.cardExtra += line.surcharge;
    sale.lines.push_back(std::move(line));
  }
  // Added once per sale, on top of the card surcharges of the lines, which "credito" also
  // triggers.
  if (surcharged == "credito") sale.creditExtra = positiveWholePesos(creditSurcharge);
  sale.total = sale.subtotal + sale.cardExtra + sale.creditExtra;
  return sale;
}

}  // namespace tallix::devserver
