/*
 * Ranks the catalog for a search text and category one window of rows at a time and tracks where
 * the selected product sits. A new ranking sets the total, offset and rows, while scrolling only
 * moves the window within the same ranking. Rows are positions in the catalog's product list, so
 * they hold only for the list they were ranked on, and the id order passed in must follow that
 * same list.
 */
#include "pos/sale_search.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "runtime/text.h"

namespace tallix::pos {

namespace {
// Rows ranked for the result list at a time: more than a tall screen shows.
constexpr size_t kResultRows = 120;
// Caps the visible span at 2000 / 3 = 666 rows, so a window of three spans holds at most 1998.
constexpr size_t kMostResultRows = 2000;

bool isBlank(const std::string& s) { return trimText(s).empty(); }
}  // namespace

void ProductIdOrder::rebuild(const std::vector<CatalogProduct>& products) {
  order_.resize(products.size());
  std::iota(order_.begin(), order_.end(), 0u);
  // Stable: of two rows with one id the first in the catalog is found, as a scan would.
  std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return products[a].id < products[b].id; });
  order_.shrink_to_fit();
  idAt_.resize(products.size());
  for (size_t i = 0; i < products.size(); ++i) idAt_[i] = std::hash<std::string>{}(products[i].id);
}

// A size change skips the loop, so idAt_ is read only within its bounds. Otherwise the first
// differing hash settles it.
void ProductIdOrder::keepInStep(const std::vector<CatalogProduct>& products) {
  bool moved = products.size() != idAt_.size();
  for (size_t i = 0; !moved && i < products.size(); ++i) moved = std::hash<std::string>{}(products[i].id) != idAt_[i];
  if (moved) rebuild(products);
}

std::optional<size_t> ProductIdOrder::find(const std::vector<CatalogProduct>& products, const std::string& id) const {
  // The bounds checks here and after the search cover a list that shrank since the last rebuild.
  auto less = [&](uint32_t j, const std::string& v) { return j < products.size() && products[j].id < v; };
  auto it = std::lower_bound(order_.begin(), order_.end(), id, less);
  if (it != order_.end() && *it < products.size() && products[*it].id == id) return *it;
  return std::nullopt;
}

void SaleSearch::rank(const BranchCatalog& catalog, bool fromTop) {
  if (fromTop || windowSize == 0) {
    windowFirst = 0;
    windowSize = kResultRows;
  }
  // The new number makes the remembered selected position stale. Scrolling calls rankWindow alone,
  // since positions stay the same.
  ++ranking;
  rankWindow(catalog);
}

void SaleSearch::rankWindow(const BranchCatalog& catalog) {
  auto page = catalog.searchPage(search, categoryId, windowFirst, windowSize);
  resultCount = page.total;
  resultOffset = windowFirst;
  results = std::move(page.rows);
}

void SaleSearch::searchFor(std::string text, const BranchCatalog& catalog) {
  search = std::move(text);
  rank(catalog);
  // A blank text, or one without hits, leaves the earlier selection in place.
  if (!isBlank(search) && resultCount > 0) selected = resultIdAt(0, catalog);
}

bool SaleSearch::showRows(size_t first, size_t last, const BranchCatalog& catalog) {
  last = std::min(last, resultCount);
  if (first >= last) return false;
  if (first >= resultOffset && last <= resultOffset + results.size()) return false;
  // A margin either side, so scrolling on does not ask at every row.
  const size_t span = std::min(last - first, kMostResultRows / 3);
  // Showing 200 to 230 gives a span of 30, so the window starts at 170 and takes 120 rows, up to
  // 290.
  windowFirst = first > span ? first - span : 0;
  windowSize = std::max(kResultRows, 3 * span);
  rankWindow(catalog);
  return true;
}

std::optional<size_t> SaleSearch::selectedPosition(const BranchCatalog& catalog, const ProductIdOrder& ids) const {
  if (!selected || resultCount == 0) return std::nullopt;
  const auto& products = catalog.products();
  for (size_t k = 0; k < results.size(); ++k)
    if (products[results[k]].id == *selected) return resultOffset + k;
  // The window holds every result, so a miss above is final.
  if (resultOffset == 0 && results.size() == resultCount) return std::nullopt;
  if (selectedAt_.ranking == ranking && selectedAt_.id == *selected) return selectedAt_.position;
  // Selected outside the ranked rows (a product added or picked in the cart):
  // the whole ranking, once until it changes.
  std::optional<size_t> position;
  if (auto at = ids.find(products, *selected)) {
    if (isBlank(search) && !categoryId && resultCount == products.size()) {
      position = *at;  // every product, in catalog order
    } else {
      auto all = catalog.search(search, categoryId);
      if (auto f = std::find(all.begin(), all.end(), *at); f != all.end()) position = static_cast<size_t>(f - all.begin());
    }
  }
  // An absent position is remembered too, so a selection outside the results costs one full search
  // per ranking.
  selectedAt_ = SelectedAt{ranking, *selected, position};
  return position;
}

std::string SaleSearch::resultIdAt(size_t position, const BranchCatalog& catalog) const {
  const auto& products = catalog.products();
  if (position >= resultOffset && position - resultOffset < results.size())
    return products[results[position - resultOffset]].id;
  auto page = catalog.searchPage(search, categoryId, position, 1);
  return page.rows.empty() ? std::string() : products[page.rows[0]].id;
}

void SaleSearch::selectAt(size_t position, std::string id) {
  selected = id;
  // Tied to the current ranking number, so selectedPosition can answer without ranking everything;
  // call it after ranking.
  selectedAt_ = SelectedAt{ranking, std::move(id), position};
}

}  // namespace tallix::pos
