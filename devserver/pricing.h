#pragma once
// How the server prices a sale: pack promotions, weighed-line amounts and card
// and credit surcharges, in whole pesos. The till shows its own figures; these
// are the ones recorded.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallix::devserver {

struct PriceRule {
  double salePrice = 0;
  bool soldByWeight = false;
  double cardSurcharge = 0;
  int promoMinQuantity = 0;
  std::optional<double> promoPackPrice;
};

struct SaleLineInput {
  std::string productId;
  double quantity = 0;
  std::optional<double> lineAmount;  // weighed lines: the amount charged for the line
};

struct PricedLine {
  std::string productId;
  double quantity = 0;
  double subtotal = 0;   // without card surcharge
  double surcharge = 0;  // card surcharge of the line
  double unitPrice = 0;  // (subtotal + surcharge) / quantity
};

struct PricedSale {
  std::vector<PricedLine> lines;
  double subtotal = 0;
  double cardExtra = 0;
  double creditExtra = 0;
  double total = 0;
};

double roundHalfUp(double value);
// A positive whole number of pesos, else 0.
double positiveWholePesos(double value);
double linePrice(const PriceRule& rule, double quantity);
// The method whose surcharges apply; breakdown amounts by method code.
std::string surchargeMethod(const std::string& method, const std::map<std::string, double>& breakdown);
PricedSale priceSale(const std::vector<SaleLineInput>& lines,
                     const std::map<std::string, PriceRule>& rules, const std::string& method,
                     const std::map<std::string, double>& breakdown, double creditSurcharge);

}  // namespace tallix::devserver
