#pragma once
// The sale screen's search: the text, the category, the ranked part of the
// results and the selection. A plain value: the states worked out ahead of a
// keystroke are a copy searched for another text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pos/branch_catalog.h"

namespace tallix::pos {

// Catalog positions in order of product id: a lookup by id for 4 bytes a
// product, where a hash map took some 80.
class ProductIdOrder {
 public:
  void rebuild(const std::vector<CatalogProduct>& products);
  // The list changed: rebuilt only when its ids moved (a sale's stock figures leave them).
  void keepInStep(const std::vector<CatalogProduct>& products);
  // The position of an id as of the last rebuild(); a list changed since is checked, not trusted.
  std::optional<size_t> find(const std::vector<CatalogProduct>& products, const std::string& id) const;

 private:
  std::vector<uint32_t> order_;
  // Each position's id as of the last rebuild, as a number.
  std::vector<std::uint64_t> idAt_;
};

struct SaleSearch {
  std::string search;
  std::optional<std::string> categoryId;
  // How many results there are, and the rows ranked so far (indexes into the
  // catalog's products) from position resultOffset: what the list shows, not every hit.
  size_t resultCount = 0;
  size_t resultOffset = 0;
  std::vector<size_t> results;
  std::optional<std::string> selected;
  // The part of the results ranked (the list's rows with a margin); which ranking this is.
  size_t windowFirst = 0;
  size_t windowSize = 0;
  int ranking = 0;

  // From the top (a new search or category) or keeping the list's place.
  void rank(const BranchCatalog& catalog, bool fromTop = true);
  // The text becomes `text`: ranked from the top, the first result selected.
  void searchFor(std::string text, const BranchCatalog& catalog);
  // The list shows positions [first, last): ranks them when they are not yet. True when it did.
  bool showRows(size_t first, size_t last, const BranchCatalog& catalog);
  // Where the selected product is in the results, if it is there.
  std::optional<size_t> selectedPosition(const BranchCatalog& catalog, const ProductIdOrder& ids) const;
  // The id of the result at a position below resultCount.
  std::string resultIdAt(size_t position, const BranchCatalog& catalog) const;
  // Selects the result at a known position.
  void selectAt(size_t position, std::string id);

 private:
  void rankWindow(const BranchCatalog& catalog);
  // The selected product's position, worked out once per ranking.
  struct SelectedAt {
    int ranking = -1;
    std::string id;
    std::optional<size_t> position;
  };
  mutable SelectedAt selectedAt_;
};

}  // namespace tallix::pos
