#pragma once
// The branch catalog's records with their exact JSON keys: products, categories
// and stock figures. Products give back the object the server sent so fields
// this client does not read travel back unchanged; only the stock is ever
// rewritten locally.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/fields.h"
#include "runtime/json.h"

namespace tallix::pos {

struct BundleItem {
  std::string componentProductId;
  double quantity = 0;
  bool operator==(const BundleItem&) const = default;
};

// The values of a product record that its fields do not hold, shared between
// copies of the product (a catalog is copied whole on every stock change).
class RecordRest {
 public:
  RecordRest() = default;
  explicit RecordRest(Json values);
  RecordRest(const RecordRest& o) noexcept;
  RecordRest& operator=(const RecordRest& o) noexcept;
  RecordRest(RecordRest&& o) noexcept : box_(std::exchange(o.box_, nullptr)) {}
  RecordRest& operator=(RecordRest&& o) noexcept;
  ~RecordRest();
  // An array (values in key order) or, for a record kept whole, the object.
  const Json* get() const;
  bool operator==(const RecordRest& o) const;

 private:
  struct Box;
  Box* box_ = nullptr;
};

struct CatalogProduct {
  std::string id;
  std::string name;                    // "" when absent
  std::optional<std::string> barcode;  // none when absent or null
  std::optional<std::string> categoryId;  // categoryId, else category.id
  double salePrice = 0;
  double stockInBranch = 0;
  double cardSurcharge = 0;  // as read; surcharge rules make it whole
  std::optional<double> promoPackPrice;
  std::vector<BundleItem> bundleItems;
  int promoMinQuantity = 0;
  bool soldByWeight = false;

  // The record as received, stock kept current, without a second copy of
  // what the fields hold: its key order (a layout shared by every product
  // sent alike) and the values no field rebuilds exactly.
  std::uint16_t layout = 0;
  RecordRest rest;

  static CatalogProduct fromJson(const Json& j);
  Json toJson() const;
  // The record's value under `key`, as toJson() would give it.
  std::optional<Json> field(std::string_view key) const;
  // Same fields and same record.
  bool operator==(const CatalogProduct& o) const;

  bool isBundle() const { return !bundleItems.empty(); }
  bool hasPromo() const { return promoMinQuantity >= 2 && promoPackPrice && *promoPackPrice >= 0; }
  // A copy with another stock figure; every other field unchanged.
  CatalogProduct withStock(double stock) const;
};

std::vector<CatalogProduct> productsFromJson(const Json& list);  // non-objects skipped
Json productsToJson(const std::vector<CatalogProduct>& products);

struct Category {
  std::string id;
  std::string name;
  static Category fromJson(const Json& j);
  Json toJson() const;
};
std::vector<Category> categoriesFromJson(const Json& list);
Json categoriesToJson(const std::vector<Category>& categories);

struct StockLevel {
  std::string productId;
  double quantity = 0;
  static StockLevel fromJson(const Json& j);  // unreadable quantity is 0
  Json toJson() const;
};
std::vector<StockLevel> stockLevelsFromJson(const Json& list);
Json stockLevelsToJson(const std::vector<StockLevel>& items);

}  // namespace tallix::pos
