/*
 * Converts the till's records between JSON and C++ types, and builds a ticket from a sale request.
 * Reading is lenient: a value that is not an object gives a default record, and a field of the
 * wrong type falls back to a default or stays unset. Numeric fields mostly pass through
 * readNumber, which bounds them, and doubles are written through jsonNumber so that whole values
 * appear as integers. Products also carry their source object, and that object, not the members,
 * is what the list writer emits.
 */
#include "pos/records.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/clock.h"

namespace tallix::pos {

namespace {

// Text made only of whitespace returns early, because the end position would otherwise be computed
// from npos.
std::string trimCopy(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// Checks that the whole string is a plain decimal before strtod sees it. strtod alone would also
// take "inf", "nan" and hexadecimal, and would stop quietly at the unit in "12kg". Here ".5", "5."
// and "-1e3" pass, while ".", "1e" and "12kg" fail.
bool isDecimalLiteral(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so either side may be empty but not both.
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == n;
}

// A missing key, a null and a value of another type all give the fallback; numbers are not turned
// into text.
std::string textOr(const Json& j, const char* key, std::string fallback = {}) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::optional<std::string> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Missing, null and unreadable values all become 0. Use optNumber where absence has to stay
// visible.
double numberAt(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? 0.0 : numberOr0(*it);
}

// Null is caught before readNumber, which would turn it into 0. Unreadable text also gives none,
// but blank text still reads as 0.
std::optional<double> optNumber(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return readNumber(*it);
}

std::optional<bool> optBool(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Ids may come as numbers from older servers; they are compared as text.
std::string idText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  // A fractional-typed id is normalised first, so 12.0 becomes "12" and matches the integer id 12.
  if (v.is_number()) return jsonNumber(v.get<double>()).dump();
  return {};
}

}  // namespace

namespace {
// A NaN would slip through the comparisons unchanged, so callers check for finite values first.
double clampToRecordRange(double d) { return std::clamp(d, -kRecordNumberLimit, kRecordNumberLimit); }
}  // namespace

// Coerces a JSON value to a finite number within the record limit. Booleans give 1 or 0, null and
// blank text give 0, and " 12.50 " gives 12.5. Arrays, objects and text such as "12kg" give none.
// A finite value beyond the limit is pulled to the limit, not refused.
std::optional<double> readNumber(const Json& value) {
  if (value.is_number()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return clampToRecordRange(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_null()) return 0.0;
  if (value.is_string()) {
    auto t = trimCopy(value.get<std::string>());
    if (t.empty()) return 0.0;
    if (!isDecimalLiteral(t)) return std::nullopt;
    double d = std::strtod(t.c_str(), nullptr);
    // "1e999" is a valid literal but overflows to infinity, so the result needs its own check.
    if (!std::isfinite(d)) return std::nullopt;
    return clampToRecordRange(d);
  }
  return std::nullopt;
}

double numberOr0(const Json& value) { return readNumber(value).value_or(0.0); }

Json jsonNumber(double value) {
  // Below this bound a double holds every whole number exactly, so the cast loses nothing: 5.0 is
  // written as 5, while 2.5 stays a double. The finite test comes first because casting an
  // infinity or NaN is undefined.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

// ------------------------------------------------------------------ products

CatalogProduct CatalogProduct::fromJson(const Json& j) {
  CatalogProduct p;
  if (!j.is_object()) return p;
  // The whole source object is kept, including fields that have no member here, so they survive
  // being written back. Code that changes a member must change raw too, as withStock does.
  p.raw = j;
  if (auto it = j.find("id"); it != j.end()) p.id = idText(*it);
  p.name = textOr(j, "name");
  if (auto it = j.find("barcode"); it != j.end() && it->is_string()) p.barcode = it->get<std::string>();
  p.salePrice = numberAt(j, "salePrice");
  p.stockInBranch = numberAt(j, "stockInBranch");
  if (auto it = j.find("soldByWeight"); it != j.end() && it->is_boolean()) p.soldByWeight = it->get<bool>();
  // A usable categoryId wins; when it is missing, null or of another type, the id inside a nested
  // category object is tried instead.
  if (auto it = j.find("categoryId"); it != j.end() && (it->is_string() || it->is_number())) {
    p.categoryId = idText(*it);
  } else if (auto c = j.find("category"); c != j.end() && c->is_object()) {
    if (auto cid = c->find("id"); cid != c->end() && (cid->is_string() || cid->is_number())) p.categoryId = idText(*cid);
  }
  p.cardSurcharge = numberAt(j, "cardSurcharge");
  if (auto it = j.find("bundleItems"); it != j.end() && it->is_array()) {
    for (const auto& b : *it) {
      // Entries that are not objects are dropped, whereas an object without a component id is kept
      // with its default id.
      if (!b.is_object()) continue;
      BundleItem item;
      if (auto c = b.find("componentProductId"); c != b.end()) item.componentProductId = idText(*c);
      item.quantity = numberAt(b, "quantity");
      p.bundleItems.push_back(std::move(item));
    }
  }
  p.promoMinQuantity = static_cast<int>(numberAt(j, "promoMinQuantity"));
  // A missing, null or unreadable pack price stays unset, which keeps it distinct from a price of
  // 0.
  if (auto it = j.find("promoPackPrice"); it != j.end() && !it->is_null()) p.promoPackPrice = readNumber(*it);
  return p;
}

// Works on a copy and leaves this product alone. The figure goes into both the member and raw,
// otherwise productsToJson would still write the old stock.
CatalogProduct CatalogProduct::withStock(double stock) const {
  CatalogProduct p = *this;
  p.stockInBranch = stock;
  p.raw["stockInBranch"] = jsonNumber(stock);
  return p;
}

// Entries that are not objects are skipped, so positions in the result may differ from those in
// the input.
std::vector<CatalogProduct> productsFromJson(const Json& list) {
  std::vector<CatalogProduct> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const auto& j : list) {
    if (j.is_object()) out.push_back(CatalogProduct::fromJson(j));
  }
  return out;
}

Json productsToJson(const std::vector<CatalogProduct>& products) {
  Json a = Json::array();
  // Only raw is written, so a member changed by itself would be lost here.
  for (const auto& p : products) a.push_back(p.raw);
  return a;
}

// ------------------------------------------------------------------ small records

Category Category::fromJson(const Json& j) {
  Category c;
  if (!j.is_object()) return c;
  if (auto it = j.find("id"); it != j.end()) c.id = idText(*it);
  c.name = textOr(j, "name");
  return c;
}

Json Category::toJson() const { return Json{{"id", id}, {"name", name}}; }

std::vector<Category> categoriesFromJson(const Json& list) {
  std::vector<Category> out;
  if (!list.is_array()) return out;
  for (const auto& j : list) {
    if (j.is_object()) out.push_back(Category::fromJson(j));
  }
  return out;
}

Json categoriesToJson(const std::vector<Category>& categories) {
  Json a = Json::array();
  for (const auto& c : categories) a.push_back(c.toJson());
  return a;
}

StockLevel StockLevel::fromJson(const Json& j) {
  StockLevel s;
  if (!j.is_object()) return s;
  if (auto it = j.find("productId"); it != j.end()) s.productId = idText(*it);
  s.quantity = numberAt(j, "quantity");
  return s;
}

Json StockLevel::toJson() const { return Json{{"productId", productId}, {"quantity", jsonNumber(quantity)}}; }

std::vector<StockLevel> stockLevelsFromJson(const Json& list) {
  std::vector<StockLevel> out;
  if (!list.is_array()) return out;
  // Unlike products and categories, an entry that is not an object becomes a default level, so the
  // result keeps the input's length.
  for (const auto& j : list) out.push_back(StockLevel::fromJson(j));
  return out;
}

Json stockLevelsToJson(const std::vector<StockLevel>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s.toJson());
  return a;
}

CartLine CartLine::fromJson(const Json& j) {
  CartLine l;
  if (!j.is_object()) return l;
  if (auto it = j.find("productId"); it != j.end()) l.productId = idText(*it);
  l.name = textOr(j, "name");
  l.quantity = numberAt(j, "quantity");
  l.unitPrice = numberAt(j, "unitPrice");
  l.subtotal = numberAt(j, "subtotal");
  l.cardSurcharge = numberAt(j, "cardSurcharge");
  l.customPrice = optBool(j, "customPrice").value_or(false);
  return l;
}

Json CartLine::toJson() const {
  Json j{{"productId", productId},
         {"name", name},
         {"quantity", jsonNumber(quantity)},
         {"unitPrice", jsonNumber(unitPrice)},
         {"subtotal", jsonNumber(subtotal)},
         {"cardSurcharge", jsonNumber(cardSurcharge)}};
  // Written only when true; fromJson reads a missing flag as false, so the round trip holds.
  if (customPrice) j["customPrice"] = true;
  return j;
}

// An unset method counts as 0, so an empty breakdown sums to 0.
std::int64_t PaymentBreakdown::sum() const {
  return efectivo.value_or(0) + debito.value_or(0) + credito.value_or(0) + transferencia.value_or(0);
}

// Unset methods are left out instead of being written as 0.
Json PaymentBreakdown::toJson() const {
  Json j = Json::object();
  if (efectivo) j["efectivo"] = *efectivo;
  if (debito) j["debito"] = *debito;
  if (credito) j["credito"] = *credito;
  if (transferencia) j["transferencia"] = *transferencia;
  return j;
}

Json SaleItem::toJson() const {
  Json j{{"productId", productId}, {"quantity", jsonNumber(quantity)}};
  if (unitPrice) j["unitPrice"] = jsonNumber(*unitPrice);
  return j;
}

// For a custom-priced line, unitPrice takes the line's whole subtotal, not a figure per unit. A
// weighed line of 0.334 kg with a subtotal of 2000 gives quantity 0.334 and unitPrice 2000. Other
// lines leave unitPrice unset, and toJson then omits it.
SaleItem SaleItem::fromCartLine(const CartLine& line) {
  SaleItem item{line.productId, line.quantity, std::nullopt};
  // Halves up, as every whole-peso amount of the till.
  if (line.customPrice) item.unitPrice = std::floor(line.subtotal + 0.5);
  return item;
}

Json SalePayload::toJson() const {
  Json j = Json::object();
  j["clientSaleId"] = clientSaleId;
  j["client"] = client;
  j["branchId"] = branchId;
  if (registerId) j["registerId"] = *registerId;
  j["paymentMethod"] = paymentMethod;
  // A breakdown held alongside any other payment method is not written, so it does not come back
  // when the sale is read.
  if (paymentBreakdown && paymentMethod == method::kOther) j["paymentBreakdown"] = paymentBreakdown->toJson();
  Json items_ = Json::array();
  for (const auto& i : items) items_.push_back(i.toJson());
  j["items"] = std::move(items_);
  j["createdAt"] = createdAt;
  return j;
}

SalePayload SalePayload::fromJson(const Json& j) {
  SalePayload p;
  if (!j.is_object()) return p;
  p.clientSaleId = textOr(j, "clientSaleId");
  p.client = textOr(j, "client", "desktop");
  p.branchId = textOr(j, "branchId");
  p.registerId = optText(j, "registerId");
  p.paymentMethod = textOr(j, "paymentMethod");
  if (auto it = j.find("paymentBreakdown"); it != j.end() && it->is_object()) {
    PaymentBreakdown b;
    // Fills a slot with the amount rounded half up, and only when the result is above 0: 1500.5
    // becomes 1501, while 0.4, negative and unreadable amounts leave the slot unset.
    auto take = [&](const char* k, std::optional<std::int64_t>& slot) {
      auto v = it->find(k);
      if (v == it->end()) return;
      double d = std::floor(numberOr0(*v) + 0.5);
      if (d > 0) slot = static_cast<std::int64_t>(d);
    };
    take("efectivo", b.efectivo);
    take("debito", b.debito);
    take("credito", b.credito);
    take("transferencia", b.transferencia);
    // A breakdown in which no slot was filled is treated as absent.
    if (!b.empty()) p.paymentBreakdown = b;
  }
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      SaleItem item;
      if (auto pid = e.find("productId"); pid != e.end()) item.productId = idText(*pid);
      item.quantity = numberAt(e, "quantity");
      // Absence is preserved, so an item that was written without a unitPrice is written without
      // one again.
      item.unitPrice = optNumber(e, "unitPrice");
      p.items.push_back(std::move(item));
    }
  }
  p.createdAt = textOr(j, "createdAt");
  return p;
}

RegisterAssignment RegisterAssignment::fromJson(const Json& j) {
  RegisterAssignment r;
  if (!j.is_object()) return r;
  if (auto it = j.find("id"); it != j.end()) r.id = idText(*it);
  r.name = textOr(j, "name");
  return r;
}

Json RegisterAssignment::toJson() const { return Json{{"id", id}, {"name", name}}; }

ReceiptInfo ReceiptInfo::fromJson(const Json& j) {
  ReceiptInfo r;
  if (!j.is_object()) return r;
  r.businessName = textOr(j, "businessName");
  r.legalName = textOr(j, "legalName");
  r.rut = textOr(j, "rut");
  r.address = textOr(j, "address");
  // Only a value that reads as 80, including the text "80", selects 80; everything else, missing
  // included, gives 58.
  r.receiptWidth = numberAt(j, "receiptWidth") == 80 ? 80 : 58;
  r.creditSurcharge = numberAt(j, "creditSurcharge");
  // Taken over as it stands, whatever its JSON type; toJson leaves it out when it is null.
  if (auto it = j.find("posShortcuts"); it != j.end()) r.posShortcuts = *it;
  return r;
}

Json ReceiptInfo::toJson() const {
  Json j{{"businessName", businessName},
         {"legalName", legalName},
         {"rut", rut},
         {"address", address},
         {"receiptWidth", receiptWidth},
         {"creditSurcharge", jsonNumber(creditSurcharge)}};
  if (!posShortcuts.is_null()) j["posShortcuts"] = posShortcuts;
  return j;
}

TicketItem TicketItem::fromJson(const Json& j) {
  TicketItem t;
  if (!j.is_object()) return t;
  t.name = textOr(j, "name");
  t.quantity = numberAt(j, "quantity");
  t.unitPrice = numberAt(j, "unitPrice");
  t.subtotal = numberAt(j, "subtotal");
  return t;
}

Json TicketItem::toJson() const {
  return Json{{"name", name},
              {"quantity", jsonNumber(quantity)},
              {"unitPrice", jsonNumber(unitPrice)},
              {"subtotal", jsonNumber(subtotal)}};
}

Json TicketData::toJson() const {
  Json j = Json::object();
  j["ticketNumber"] = jsonNumber(ticketNumber);
  // Written as ISO text, though fromJson also accepts a number of milliseconds.
  j["date"] = formatIsoUtc(dateMs);
  j["branchName"] = branchName;
  if (registerName) j["registerName"] = *registerName;
  if (sellerName) j["sellerName"] = *sellerName;
  if (paymentMethod) j["paymentMethod"] = *paymentMethod;
  if (reprint) j["reprint"] = *reprint;
  if (provisional) j["provisional"] = *provisional;
  Json items_ = Json::array();
  for (const auto& i : items) items_.push_back(i.toJson());
  j["items"] = std::move(items_);
  j["total"] = jsonNumber(total);
  if (receivedAmount) j["receivedAmount"] = jsonNumber(*receivedAmount);
  if (change) j["change"] = jsonNumber(*change);
  if (businessName) j["businessName"] = *businessName;
  if (legalName) j["legalName"] = *legalName;
  if (rut) j["rut"] = *rut;
  if (address) j["address"] = *address;
  j["receiptWidth"] = receiptWidth;
  return j;
}

TicketData TicketData::fromJson(const Json& j) {
  TicketData t;
  if (!j.is_object()) return t;
  t.ticketNumber = numberAt(j, "ticketNumber");
  if (auto it = j.find("date"); it != j.end()) {
    std::int64_t ms = 0;
    // Text that does not parse leaves dateMs at its default. A number is clamped before the cast,
    // so -5 becomes 0 and a huge value stops at the date limit.
    if (it->is_string() && parseIsoUtc(it->get<std::string>(), ms)) t.dateMs = ms;
    else if (it->is_number() && std::isfinite(it->get<double>()))
      t.dateMs = static_cast<std::int64_t>(std::clamp(it->get<double>(), 0.0, double(kRecordDateLimitMs)));
  }
  t.branchName = textOr(j, "branchName");
  t.registerName = optText(j, "registerName");
  t.sellerName = optText(j, "sellerName");
  t.paymentMethod = optText(j, "paymentMethod");
  t.reprint = optBool(j, "reprint");
  t.provisional = optBool(j, "provisional");
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    // An entry that is not an object still adds a default item here, whereas SalePayload::fromJson
    // skips such entries.
    for (const auto& e : *it) t.items.push_back(TicketItem::fromJson(e));
  }
  t.total = numberAt(j, "total");
  // Both cash figures stay unset when missing or null, so a reread ticket does not gain amounts of
  // 0.
  t.receivedAmount = optNumber(j, "receivedAmount");
  t.change = optNumber(j, "change");
  t.businessName = optText(j, "businessName");
  t.legalName = optText(j, "legalName");
  t.rut = optText(j, "rut");
  t.address = optText(j, "address");
  t.receiptWidth = numberAt(j, "receiptWidth") == 80 ? 80 : 58;
  return t;
}

// Builds the ticket from a request, adding cash figures only for cash sales and taking the
// business details from receiptInfo.
TicketData buildTicketData(const TicketRequest& r) {
  TicketData t;
  // Both the stored method code and the label "Efectivo" count as cash.
  const bool cash = r.paymentMethod && (*r.paymentMethod == method::kCash || *r.paymentMethod == "Efectivo");
  if (cash && r.receivedAmount && *r.receivedAmount > 0) {
    t.receivedAmount = *r.receivedAmount;
    // Change never goes below 0: 10000 received for a total of 8500 gives 1500, and 8000 received
    // gives 0.
    t.change = std::max(0.0, *r.receivedAmount - r.total);
  }
  // The wall clock is used only when the request carries no date of its own.
  t.dateMs = r.dateMs ? *r.dateMs : Clock::wallNowMs();
  t.ticketNumber = r.ticketNumber;
  t.branchName = r.branchName;
  t.registerName = r.registerName;
  t.sellerName = r.sellerName;
  t.paymentMethod = r.paymentMethod;
  t.reprint = r.reprint;
  t.provisional = r.provisional;
  t.items = r.items;
  t.total = r.total;
  t.businessName = r.receiptInfo.businessName;
  // Empty texts stay unset so that toJson omits them; businessName above is set even when empty.
  if (!r.receiptInfo.legalName.empty()) t.legalName = r.receiptInfo.legalName;
  if (!r.receiptInfo.rut.empty()) t.rut = r.receiptInfo.rut;
  if (!r.receiptInfo.address.empty()) t.address = r.receiptInfo.address;
  t.receiptWidth = r.receiptInfo.receiptWidth;
  return t;
}

}  // namespace tallix::pos
