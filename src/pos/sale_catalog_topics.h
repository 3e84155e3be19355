#pragma once
// The sale screen's catalog topics: the display rows of the catalog
// ("saleCatalog", sent whole only when the list itself changes) and the rows
// changed since ("saleCatalogPatch", a sale's or a live update's figures),
// each under the version of the whole list they belong to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domain/product_record.h"
#include "pos/sale_search.h"
#include "runtime/json.h"

namespace tallix::pos {

// [id, name, stock label, barcode, price, stock level: 0 ok, 1 low, 2 out]
Json catalogRow(const CatalogProduct& product, bool exactStock);

class SaleCatalogTopics {
 public:
  // The product list changed: the view is to get nothing when it is the list
  // it holds, the changed rows when a few figures moved, the whole list otherwise.
  void productsChanged(const std::vector<CatalogProduct>& products);

  const ProductIdOrder& ids() const { return ids_; }
  int version() const { return version_; }
  // Which topics have changed since they last went out; taking one clears it.
  bool catalogDirty() const { return catalogDirty_; }
  bool patchDirty() const { return patchDirty_; }
  bool takeCatalogDirty() { return take(catalogDirty_); }
  bool takePatchDirty() { return take(patchDirty_); }

  Json catalogState(const std::vector<CatalogProduct>& products, bool exactStock) const;
  // [row number, row] for each row that differs from the catalog topic of that version.
  Json patchState(const std::vector<CatalogProduct>& products, bool exactStock) const;

 private:
  static bool take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
  }
  ProductIdOrder ids_;
  // A fingerprint of each row as it last went out whole, and the rows that differ from it now.
  std::vector<std::uint64_t> sentRows_;
  std::vector<size_t> patchRows_;
  int version_ = 0;
  bool catalogDirty_ = false;
  bool patchDirty_ = false;
};

}  // namespace tallix::pos
