/*
 * Applies the sale screen's changes to a cart held as a plain vector, and works out what a sale
 * does to the product list. addProduct and setQuantity check the product's stock before touching
 * the cart, so a refusal leaves it as it was. Lines are found by product id through findLine, and
 * counted lines are priced again as a whole by linePrice. The remaining functions derive totals,
 * stock levels, list differences and typed amounts without changing their inputs.
 */
#include "pos/sale_cart_rules.h"

#include <algorithm>
#include <unordered_map>

#include "domain/fields.h"
#include "pos/sale_cart.h"
#include "runtime/checked_integer.h"
#include "runtime/es_format.h"

namespace tallix::pos {

// Returns a pointer into the vector, so it must not be used after a line is added or removed.
CartLine* findLine(std::vector<CartLine>& cart, const std::string& productId) {
  for (auto& l : cart)
    if (l.productId == productId) return &l;
  return nullptr;
}

CartAdd addProduct(std::vector<CartLine>& cart, const CatalogProduct& p, double q, std::optional<double> amount) {
  const double stock = p.stockInBranch;
  if (amount) {
    // A scale amount beyond what a record holds is no weighing.
    const auto pesos = toInteger<std::int64_t>(roundHalfUp(*amount), kRecordNumberLimit);
    if (!pesos) return CartAdd{false, false, CartNotice{"Monto de pesa inválido", kShortMessage}};
    // The amount is now whole pesos, at least 1: 0.4 rounds to 0 and is raised to 1.
    amount = std::max<double>(1.0, static_cast<double>(*pesos));
  }

  if (p.soldByWeight) {
    if (!amount) return CartAdd{true, false, std::nullopt};
    if (!(p.salePrice > 0)) return CartAdd{false, false, CartNotice{"Define el precio por kilo de " + p.name, kShortMessage}};
    // For example, 2000 pesos at 5990 per kilo is 0.33389 kg, rounded to 0.334.
    const double kilos = kilosFromAmount(*amount, p.salePrice);
    // A tiny amount can round to no grams at all: 1 peso at 5000 per kilo is 0.2 g, which becomes
    // 0.
    if (!(kilos > 0)) return CartAdd{false, false, CartNotice{"Monto de pesa inválido", kShortMessage}};
    if (kilos > stock) {
      return CartAdd{false, false,
                     CartNotice{"Stock insuficiente: " + p.name + " (necesita " + formatKilos(kilos) + " kg, hay " +
                                    formatKilos(stock) + " kg)",
                                kLongMessage}};
    }
    // The subtotal is the amount itself, because 0.334 kg times 5990 would give 2000.66 instead of
    // 2000. The custom price flag makes SaleItem::fromCartLine pass that amount on.
    const CartLine weighed{p.id, p.name, kilos, p.salePrice, *amount, p.cardSurcharge, true};
    // A new weighing replaces the earlier one instead of adding to it, so the stock check above
    // needs only the new kilos.
    if (auto* existing = findLine(cart, p.id)) *existing = weighed;
    else cart.push_back(weighed);
    return CartAdd{false, true, std::nullopt};
  }
  if (stock < q) return CartAdd{false, false, CartNotice{"Stock insuficiente: " + p.name + " (" + plainDecimal(stock) + ")", kShortMessage}};

  auto* existing = findLine(cart, p.id);
  const double newQ = (existing ? existing->quantity : 0) + q;
  // Checks the line's total, not just the added units: with 5 in stock and 4 in the cart, adding 2
  // passes the check above but fails here.
  if (newQ > stock) return CartAdd{false, true, CartNotice{"Stock insuficiente: " + p.name, std::nullopt}};
  if (existing) {
    existing->quantity = newQ;
    // The whole line is priced again because packs depend on the total count. With units at 1000
    // and a pack of 3 at 2500, going from 2 to 3 moves the subtotal from 2000 to 2500.
    existing->subtotal = linePrice(p, newQ);
    existing->unitPrice = newQ != 0 ? existing->subtotal / newQ : p.salePrice;
    // The member reads 0 when the record has no surcharge, so the line's figure is replaced only
    // if the field is present and not null.
    if (auto c = p.field("cardSurcharge"); c && !c->is_null()) existing->cardSurcharge = p.cardSurcharge;
    existing->customPrice = false;
  } else {
    const double subtotal = linePrice(p, q);
    cart.push_back(CartLine{p.id, p.name, q, q != 0 ? subtotal / q : p.salePrice, subtotal, p.cardSurcharge, false});
  }
  return CartAdd{false, true, std::nullopt};
}

// The first check also guarantees that the division by q below never meets 0.
QuantityChange setQuantity(std::vector<CartLine>& cart, const CatalogProduct& p, double q) {
  if (q <= 0) return QuantityChange::AskRemoval;
  if (q > p.stockInBranch) return QuantityChange::TooMuch;
  auto* l = findLine(cart, p.id);
  if (!l) return QuantityChange::NoLine;
  l->quantity = q;
  l->subtotal = linePrice(p, q);
  l->unitPrice = l->subtotal / q;
  return QuantityChange::Set;
}

double cartSubtotal(const std::vector<CartLine>& cart) {
  double subtotal = 0;
  for (const auto& l : cart) subtotal += l.subtotal;
  return subtotal;
}

std::vector<StockLevel> stockLevelsOf(const std::vector<CartLine>& cart) {
  std::vector<StockLevel> out;
  for (const auto& l : cart) out.push_back(StockLevel{l.productId, l.quantity});
  return out;
}

std::vector<StockLevel> stockLevelsOf(const std::vector<SaleItem>& items) {
  std::vector<StockLevel> out;
  for (const auto& i : items) out.push_back(StockLevel{i.productId, i.quantity});
  return out;
}

std::vector<CatalogProduct> lowerQueuedStock(std::vector<CatalogProduct> products, const std::vector<SaleItem>& items) {
  std::unordered_map<std::string, double> sold;
  for (const auto& i : items) sold[i.productId] = i.quantity;
  for (auto& p : products) {
    auto it = sold.find(p.id);
    // Stock stops at 0: a figure of 3 with 5 sold becomes 0. withStock keeps the product's JSON in
    // step.
    if (it != sold.end() && it->second != 0) p = p.withStock(std::max(0.0, p.stockInBranch - it->second));
  }
  return products;
}

// Compares position by position, so a reordered list gives none even with the same products. An
// empty array means the lists match.
std::optional<Json> changedProducts(const std::vector<CatalogProduct>& before, const std::vector<CatalogProduct>& after) {
  if (before.size() != after.size()) return std::nullopt;
  Json out = Json::array();
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i].id != after[i].id) return std::nullopt;
    if (!(before[i] == after[i])) out.push_back(after[i].toJson());
  }
  return out;
}

// Signs and separators are dropped, so "1.500" becomes "1500".
std::string onlyDigits(const std::string& typed) {
  std::string out;
  for (char c : typed)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// Expects digits only, as onlyDigits returns; an empty string gives 0. A double is used so that
// long input loses precision instead of overflowing an integer.
double wholeNumber(const std::string& digits) {
  double n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace tallix::pos
