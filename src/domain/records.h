#pragma once
// Records of a sale and of the branch catalog, with their exact JSON keys.
// Products give back the object the server sent so fields this client does
// not read travel back unchanged; only the stock is ever rewritten locally.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/fields.h"
#include "runtime/json.h"

namespace tallix::pos {

// Dates read as epoch milliseconds are clamped to 1970-01-01 .. 9999-12-31.
inline constexpr std::int64_t kRecordDateLimitMs = 253402300799999;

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

struct CartLine {
  std::string productId;
  std::string name;
  double quantity = 0;
  double unitPrice = 0;
  double subtotal = 0;
  double cardSurcharge = 0;
  bool customPrice = false;  // weighed line: subtotal is the entered amount

  static CartLine fromJson(const Json& j);
  Json toJson() const;
};

namespace method {
inline constexpr const char* kCash = "efectivo";
inline constexpr const char* kDebit = "debito";
inline constexpr const char* kCredit = "credito";
inline constexpr const char* kTransfer = "transferencia";
inline constexpr const char* kOther = "otro";
inline constexpr const char* kCard = "tarjeta";
}  // namespace method

// Amounts of a mixed payment, whole pesos; a missing amount is left out.
struct PaymentBreakdown {
  std::optional<std::int64_t> efectivo;
  std::optional<std::int64_t> debito;
  std::optional<std::int64_t> credito;
  std::optional<std::int64_t> transferencia;

  bool empty() const { return !efectivo && !debito && !credito && !transferencia; }
  std::int64_t sum() const;
  Json toJson() const;  // keys in the order efectivo, debito, credito, transferencia
  bool operator==(const PaymentBreakdown&) const = default;
};

struct SaleItem {
  std::string productId;
  double quantity = 0;
  std::optional<double> unitPrice;  // weighed lines only: the rounded line amount
  Json toJson() const;
  static SaleItem fromCartLine(const CartLine& line);
};

struct SalePayload {
  std::string clientSaleId;
  std::string client = "desktop";
  std::string branchId;
  std::optional<std::string> registerId;
  std::string paymentMethod;
  std::optional<PaymentBreakdown> paymentBreakdown;  // only with "otro"
  std::vector<SaleItem> items;
  std::string createdAt;  // ISO-8601 UTC with milliseconds

  Json toJson() const;  // keys in the fixed order of the sale body
  static SalePayload fromJson(const Json& j);
};

struct RegisterAssignment {
  std::string id;
  std::string name;
  static RegisterAssignment fromJson(const Json& j);
  Json toJson() const;
};

struct ReceiptInfo {
  std::string businessName;
  std::string legalName;
  std::string rut;
  std::string address;
  int receiptWidth = 58;  // 58 or 80
  double creditSurcharge = 0;
  Json posShortcuts;  // as received; null when absent

  static ReceiptInfo fromJson(const Json& j);
  Json toJson() const;
};

struct TicketItem {
  std::string name;
  double quantity = 0;
  double unitPrice = 0;
  double subtotal = 0;
  static TicketItem fromJson(const Json& j);
  Json toJson() const;
  bool operator==(const TicketItem&) const = default;
};

struct TicketData {
  double ticketNumber = 0;
  std::int64_t dateMs = 0;  // epoch milliseconds; stored as ISO-8601 UTC text
  std::string branchName;
  std::optional<std::string> registerName;
  std::optional<std::string> sellerName;
  std::optional<std::string> paymentMethod;  // code or display text
  std::optional<bool> reprint;
  std::optional<bool> provisional;
  std::vector<TicketItem> items;
  double total = 0;
  std::optional<double> receivedAmount;  // only together with change
  std::optional<double> change;
  std::optional<std::string> businessName;
  std::optional<std::string> legalName;
  std::optional<std::string> rut;
  std::optional<std::string> address;
  int receiptWidth = 58;

  Json toJson() const;
  // Accepts the stored form (ISO text) and epoch milliseconds for `date`.
  static TicketData fromJson(const Json& j);
};

struct TicketRequest {
  double ticketNumber = 0;
  std::optional<std::int64_t> dateMs;
  std::vector<TicketItem> items;
  double total = 0;
  std::string branchName;
  std::optional<std::string> registerName;
  std::optional<std::string> sellerName;
  std::optional<std::string> paymentMethod;
  std::optional<double> receivedAmount;
  ReceiptInfo receiptInfo;
  std::optional<bool> reprint;
  std::optional<bool> provisional;
};

// The only way a TicketData is made: works out the change of a cash sale and
// drops empty business fields.
TicketData buildTicketData(const TicketRequest& request);

}  // namespace tallix::pos
