#include "pos/sale_cart.h"

#include <cmath>

#include "runtime/checked_integer.h"
#include "runtime/es_format.h"

namespace tallix::pos {

double linePrice(const CatalogProduct& product, double quantity) {
  double n = std::floor(std::max(quantity, 0.0));
  if (product.hasPromo()) {
    double m = product.promoMinQuantity;
    double packs = std::floor(n / m);
    return packs * *product.promoPackPrice + (n - packs * m) * product.salePrice;
  }
  return n * product.salePrice;
}

double kilosFromAmount(double amount, double pricePerKilo) {
  if (!(amount > 0) || !(pricePerKilo > 0)) return 0;
  return roundHalfUp(amount / pricePerKilo * 1000.0) / 1000.0;
}

std::string formatKilos(double kilograms) { return formatNumberEsCl(roundHalfUp(kilograms * 1000.0) / 1000.0, 3); }

std::string moneyText(double amount) {
  // Whole amounts are the rule; they skip ICU, which a 100 000-row catalog would feel.
  // Appended rather than "$" + …: GCC 12 at -O3 sees a false overlap in the latter.
  std::string out = "$";
  if (auto whole = toInteger<std::int64_t>(amount, 1e15); whole && amount == std::floor(amount)) {
    out += groupThousands(*whole);
  } else {
    out += formatNumberEsCl(amount, 3);
  }
  return out;
}

}  // namespace tallix::pos
