/*
 * Computes how sales and returns move catalog stock. Quantities are summed per product, with
 * bundles broken down into their components; the sums are applied with a sign to the plain
 * products, and bundle figures are recomputed last because they depend on the new component
 * figures.
 */
#include "domain/stock_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace tallix::pos {

namespace {

// Rounds to three decimals, half up: 1.2346 becomes 1235.1 before the floor and 1.235 after it.
double round3(double q) { return std::floor(q * 1000 + 0.5) / 1000; }

std::vector<CatalogProduct> adjust(std::vector<CatalogProduct> products, const std::vector<StockLevel>& items, double sign) {
  if (items.empty()) return products;
  auto used = stockConsumption(products, items);
  for (auto& p : products) {
    if (p.isBundle()) continue;
    auto it = used.find(p.id);
    if (it == used.end()) continue;
    double next = p.stockInBranch + sign * it->second;
    // Only subtraction is clamped: 2 in stock minus 5 gives 0, not -3.
    if (sign < 0) next = std::max(0.0, next);
    p = p.withStock(next);
  }
  return deriveBundleStock(std::move(products));
}

}  // namespace

std::map<std::string, double> stockConsumption(const std::vector<CatalogProduct>& products,
                                               const std::vector<StockLevel>& items) {
  std::unordered_map<std::string_view, const CatalogProduct*> byId;
  byId.reserve(products.size());
  for (const auto& p : products) byId.try_emplace(p.id, &p);

  std::map<std::string, double> used;
  for (const auto& item : items) {
    double q = item.quantity;
    if (!(q > 0)) continue;
    auto it = byId.find(item.productId);
    if (it != byId.end() && it->second->isBundle()) {
      // 2.7 bundles with 3 of a component each take 2 * 3 = 6 of it; 0.7 bundles take nothing.
      double k = std::floor(q);
      if (k <= 0) continue;
      for (const auto& c : it->second->bundleItems) used[c.componentProductId] += c.quantity * k;
    } else {
      used[item.productId] += round3(q);
    }
  }
  return used;
}

std::vector<CatalogProduct> deriveBundleStock(std::vector<CatalogProduct> products) {
  std::unordered_map<std::string, double> stock;
  stock.reserve(products.size());
  for (const auto& p : products) {
    if (!p.isBundle()) stock[p.id] = p.stockInBranch;
  }
  for (auto& p : products) {
    if (!p.isBundle()) continue;
    double least = std::numeric_limits<double>::infinity();
    for (const auto& c : p.bundleItems) {
      auto it = stock.find(c.componentProductId);
      double have = it == stock.end() ? 0.0 : it->second;
      // Having 7 with 2 per bundle allows 3, and the scarcest component decides. Quantities under
      // 1 divide as 1, which keeps zero out of the divisor.
      double per = c.quantity < 1 ? 1.0 : c.quantity;
      least = std::min(least, std::floor(have / per));
    }
    double derived = std::max(0.0, least);
    // An equal figure is still written when the record has no stock field yet.
    if (derived != p.stockInBranch || !p.field("stockInBranch")) p = p.withStock(derived);
  }
  return products;
}

std::vector<CatalogProduct> subtractSoldStock(std::vector<CatalogProduct> products, const std::vector<StockLevel>& items) {
  return adjust(std::move(products), items, -1);
}

std::vector<CatalogProduct> addBackStock(std::vector<CatalogProduct> products, const std::vector<StockLevel>& items) {
  return adjust(std::move(products), items, +1);
}

}  // namespace tallix::pos
