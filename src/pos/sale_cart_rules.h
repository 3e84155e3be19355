#pragma once
// The sale screen's cart rules: what adding a product or setting a quantity
// does to the cart, checked against the stock shown, and what a confirmed
// cart takes from the list on screen.
#include <optional>
#include <string>
#include <vector>

#include "domain/product_record.h"
#include "domain/sale_records.h"
#include "domain/stock_arithmetic.h"
#include "runtime/clock.h"

namespace tallix::pos {

inline constexpr Clock::duration kShortMessage{3000};
inline constexpr Clock::duration kLongMessage{4000};

// A message for the cashier; without a time it stays until replaced.
struct CartNotice {
  std::string text;
  std::optional<Clock::duration> clearAfter;
  bool operator==(const CartNotice&) const = default;
};

struct CartAdd {
  bool askWeight = false;  // a weighed product without an amount: the scale dialog opens
  bool takenUp = false;    // the product was taken up (even refused for the total): the search clears, it is selected
  std::optional<CartNotice> notice;
};

// Adds `quantity` of a product, or a weighed product for a scale `amount` (pesos).
CartAdd addProduct(std::vector<CartLine>& cart, const CatalogProduct& product, double quantity,
                   std::optional<double> amount);

enum class QuantityChange { Set, AskRemoval, TooMuch, NoLine };
// A line's new count: nothing at or below 0 (its removal is asked), nothing above the stock.
QuantityChange setQuantity(std::vector<CartLine>& cart, const CatalogProduct& product, double quantity);

CartLine* findLine(std::vector<CartLine>& cart, const std::string& productId);
double cartSubtotal(const std::vector<CartLine>& cart);
std::vector<StockLevel> stockLevelsOf(const std::vector<CartLine>& cart);
std::vector<StockLevel> stockLevelsOf(const std::vector<SaleItem>& items);

// What queueing a sale did to the local copy, done to the list on screen:
// each sold product's own figure lowered, matched by id as sold (a bundle's
// own figure, not its components'), the last line of a product counting.
std::vector<CatalogProduct> lowerQueuedStock(std::vector<CatalogProduct> products, const std::vector<SaleItem>& items);

// The products of `after` that differ from `before`, when it is the same list
// with some figures changed; none otherwise.
std::optional<Json> changedProducts(const std::vector<CatalogProduct>& before, const std::vector<CatalogProduct>& after);

// The scale amount as typed: digits only, and their whole value.
std::string onlyDigits(const std::string& typed);
double wholeNumber(const std::string& digits);

}  // namespace tallix::pos
