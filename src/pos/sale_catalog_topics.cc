/*
 * Decides how much of a changed product list the sale screen gets (nothing, a patch of rows or the
 * whole catalog) and builds the JSON for the last two. productsChanged() compares row fingerprints
 * with those last sent whole; catalogState() and patchState() then use the version and row numbers
 * it left, so they need the product list it was last given.
 */
#include "pos/sale_catalog_topics.h"

#include <functional>
#include <string>

#include "domain/roles.h"
#include "pos/sale_cart.h"

namespace tallix::pos {

namespace {

// More changed rows than this go out as the whole catalog again.
constexpr size_t kMostPatchRows = 2000;

// What one row of the catalog topic shows, as a number.
std::uint64_t rowFingerprint(const CatalogProduct& p) {
  std::uint64_t h = std::hash<std::string>{}(p.id);
  auto mix = [&h](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(p.name));
  mix(std::hash<double>{}(p.stockInBranch));
  mix(std::hash<std::string>{}(p.barcode.value_or("")));
  mix(std::hash<double>{}(p.salePrice));
  mix(p.soldByWeight ? 1 : 0);
  return h;
}

}  // namespace

Json catalogRow(const CatalogProduct& p, bool exactStock) {
  std::string price = moneyText(p.salePrice);
  if (p.soldByWeight) price += "/kg";
  int level = p.stockInBranch <= 0 ? 2 : p.stockInBranch <= 5 ? 1 : 0;
  return Json::array({p.id, p.name, stockFigureText(p.stockInBranch, exactStock), p.barcode.value_or(""), std::move(price), level});
}

void SaleCatalogTopics::productsChanged(const std::vector<CatalogProduct>& products) {
  std::vector<std::uint64_t> rows(products.size());
  for (size_t i = 0; i < products.size(); ++i) rows[i] = rowFingerprint(products[i]);
  // Rows are compared by position, so with another count the row numbers no longer line up and the
  // whole list must go.
  bool whole = rows.size() != sentRows_.size();
  std::vector<size_t> differ;
  for (size_t i = 0; !whole && i < rows.size(); ++i) {
    if (rows[i] == sentRows_[i]) continue;
    differ.push_back(i);
    whole = differ.size() > kMostPatchRows;
  }
  bool idsMoved = whole;
  // The id order is rebuilt only if a differing row's id is not found at its own index; new prices
  // or stock leave it alone.
  for (size_t i : differ) idsMoved = idsMoved || ids_.find(products, products[i].id) != i;
  if (idsMoved) ids_.rebuild(products);
  if (whole) {
    ++version_;
    sentRows_ = std::move(rows);
    patchRows_.clear();
    catalogDirty_ = true;
  } else if (!differ.empty() || !patchRows_.empty()) {
    // Replaces the previous patch, even with an empty one: rows back at their sent figures must
    // drop out of it.
    patchRows_ = std::move(differ);
    patchDirty_ = true;
  }
}

Json SaleCatalogTopics::catalogState(const std::vector<CatalogProduct>& products, bool exactStock) const {
  Json rows = Json::array();
  for (const auto& p : products) rows.push_back(catalogRow(p, exactStock));
  return Json{{"version", version_}, {"rows", std::move(rows)}};
}

Json SaleCatalogTopics::patchState(const std::vector<CatalogProduct>& products, bool exactStock) const {
  Json rows = Json::array();
  for (size_t i : patchRows_)
    if (i < products.size()) rows.push_back(Json::array({i, catalogRow(products[i], exactStock)}));
  return Json{{"version", version_}, {"rows", std::move(rows)}};
}

}  // namespace tallix::pos
