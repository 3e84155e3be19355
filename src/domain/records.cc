/*
 * Reads and writes the till's records as JSON: products, categories, stock figures, cart lines,
 * sales and receipts. A product is split into typed fields, a shared layout holding its key order,
 * and the remaining values in a reference-counted box; toJson() and field() walk the layout to put
 * these together again. Layouts live in one process-wide table, written under a mutex and read
 * without it. The smaller records convert field by field, and their readers return defaults for
 * input that is not an object.
 */
#include "domain/records.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "domain/fields.h"
#include "runtime/checked_integer.h"
#include "runtime/clock.h"

namespace tallix::pos {

#include "runtime/checked_integer.h"
// ------------------------------------------------------------------ products

// A product record is kept as its fields plus what they cannot give back:
// the key order, shared by every record sent alike (a table of layouts that
// only grows, capped), and the values no field rebuilds exactly (a number
// sent as text, a whole number sent as 5.0, fields this client never reads).
namespace {

// Tells where the value of a key comes from when the record is rebuilt: one of the product's
// fields, or the next value kept in rest. It must fit in one byte, because appendSignature()
// stores it as a single char.
enum class Source : std::uint8_t { rest, id, name, barcode, categoryId, salePrice, stockInBranch, cardSurcharge, soldByWeight };

// Two parallel lists: sources[i] belongs to keys[i]. Products share a layout by its id, so it must
// not change once it is in the table; a changed key would alter every product that uses it.
struct Layout {
  std::vector<std::string> keys;
  std::vector<Source> sources;
};

// Marks a product whose rest holds the entire object instead of an array. It is no index into the
// table, so code must test for it before calling layoutAt(). The cap of 4096 keeps real ids, at
// most 4095, well away from it.
constexpr std::uint16_t kWholeRecord = 0xFFFF;
constexpr std::size_t kMaxLayouts = 4096;

// The mutex guards owned and bySignature, while slots is read without a lock. That works because
// the array has a fixed size and does not move, and because each Layout sits in its own
// allocation, so its address survives when owned grows.
struct LayoutTable {
  std::mutex mutex;
  std::array<std::atomic<const Layout*>, kMaxLayouts> slots{};
  std::vector<std::unique_ptr<Layout>> owned;
  std::unordered_map<std::string, std::uint16_t> bySignature;
  LayoutTable() {
    // Id 0 is the layout without keys. A default CatalogProduct carries it and so turns into an
    // empty object, and layoutOf() relies on it too, since its per-thread cache starts with an
    // empty signature and id 0.
    owned.push_back(std::make_unique<Layout>());
    slots[0].store(owned.back().get(), std::memory_order_release);
    bySignature.emplace(std::string(), 0);
  }
};

// Never destroyed: products may outlive static destruction order.
LayoutTable& layoutTable() {
  static LayoutTable* table = new LayoutTable;
  return *table;
}

// The acquire load pairs with the release store in layoutOf(), so a thread that sees the pointer
// also sees the finished key lists. The id must come from the table; kWholeRecord would index far
// past the array.
const Layout& layoutAt(std::uint16_t id) { return *layoutTable().slots[id].load(std::memory_order_acquire); }

// A number the field gives back as the same JSON text.
bool exactNumber(const Json& v) {
  // Unsigned values are tested first and compared as unsigned, because nlohmann's
  // is_number_integer() is also true for them and a very large one would not fit in the int64_t
  // used below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kRecordNumberLimit);
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= -static_cast<std::int64_t>(kRecordNumberLimit) && i <= static_cast<std::int64_t>(kRecordNumberLimit);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A float qualifies just when it has a fractional part: 2.5 passes, while 5.0 fails and is
    // kept as received.
    return std::isfinite(d) && std::fabs(d) <= kRecordNumberLimit && d != std::floor(d);
  }
  return false;
}

// Both the key and the type of the value decide. A barcode sent as null or an id sent as a number
// goes to rest, even though fromJson() may also fill the field from it. A key added here also
// needs a case in fieldValue() and a field that fromJson() reads without loss.
Source sourceOf(const std::string& key, const Json& v) {
  if (v.is_string()) {
    if (key == "id") return Source::id;
    if (key == "name") return Source::name;
    if (key == "barcode") return Source::barcode;
    if (key == "categoryId") return Source::categoryId;
  } else if (v.is_boolean()) {
    if (key == "soldByWeight") return Source::soldByWeight;
  } else if (v.is_number() && exactNumber(v)) {
    if (key == "salePrice") return Source::salePrice;
    if (key == "stockInBranch") return Source::stockInBranch;
    if (key == "cardSurcharge") return Source::cardSurcharge;
  }
  return Source::rest;
}

// Writes the key length in four bytes, the key, then the source byte, so "id" takes 4 + 2 + 1 = 7
// bytes. The length keeps neighbouring entries apart; without it, different key lists could run
// together into the same signature.
void appendSignature(std::string& sig, const std::string& key, Source source) {
  const auto n = static_cast<std::uint32_t>(key.size());
  sig.append(reinterpret_cast<const char*>(&n), sizeof n);
  sig += key;
  sig.push_back(static_cast<char>(source));
}

// The layout of the object j; none when the table is full.
std::optional<std::uint16_t> layoutOf(const Json& j, const std::string& signature) {
  // Products of one list tend to have the same shape, so remembering the last signature per thread
  // lets a run of them skip the lock and the lookup. An id stays valid because the table does not
  // drop layouts.
  thread_local std::string lastSignature;
  thread_local std::uint16_t lastId = 0;
  if (signature == lastSignature) return lastId;
  auto& table = layoutTable();
  std::lock_guard lock(table.mutex);
  auto it = table.bySignature.find(signature);
  if (it == table.bySignature.end()) {
    // Nothing is cached on this path, so the caller gets no id and falls back to keeping the whole
    // record. Layouts already registered go on being found.
    if (table.owned.size() >= kMaxLayouts) return std::nullopt;
    auto layout = std::make_unique<Layout>();
    // This walk must use the same entries, order and sourceOf() as the signature built in
    // fromJson(), or the stored layout would not match the key it is found under.
    for (auto kv = j.begin(); kv != j.end(); ++kv) {
      layout->keys.push_back(kv.key());
      layout->sources.push_back(sourceOf(kv.key(), kv.value()));
    }
    const auto id = static_cast<std::uint16_t>(table.owned.size());
    table.owned.push_back(std::move(layout));
    // Published after the key lists are complete and owned holds the layout, because readers may
    // follow this pointer without taking the mutex.
    table.slots[id].store(table.owned.back().get(), std::memory_order_release);
    it = table.bySignature.emplace(signature, id).first;
  }
  lastSignature = signature;
  lastId = it->second;
  return it->second;
}

Json optionalText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// Builds the JSON value from the current field, which is why a changed stock figure shows up in
// toJson() without touching the layout. Values marked rest are taken by the callers from their own
// list; here they would come out as null.
Json fieldValue(const CatalogProduct& p, Source source) {
  switch (source) {
    case Source::id: return p.id;
    case Source::name: return p.name;
    case Source::barcode: return optionalText(p.barcode);
    case Source::categoryId: return optionalText(p.categoryId);
    case Source::salePrice: return jsonNumber(p.salePrice);
    case Source::stockInBranch: return jsonNumber(p.stockInBranch);
    case Source::cardSurcharge: return jsonNumber(p.cardSurcharge);
    case Source::soldByWeight: return p.soldByWeight;
    case Source::rest: break;
  }
  return Json();
}

}  // namespace

// The count starts at 1 for the RecordRest that creates the box. The value is set at construction
// and afterwards handed out as const, so copies on several threads can read it without a lock.
struct RecordRest::Box {
  std::atomic<unsigned> refs{1};
  Json value;
};

RecordRest::RecordRest(Json values) : box_(new Box) { box_->value = std::move(values); }
RecordRest::RecordRest(const RecordRest& o) noexcept : box_(o.box_) {
  // Relaxed order is enough to add a reference, since the source object already holds one and
  // keeps the box alive meanwhile.
  if (box_) box_->refs.fetch_add(1, std::memory_order_relaxed);
}
// The copy takes its reference before the old box is let go, so assigning an object to itself
// cannot free the box in use. The old box is released when the local copy goes out of scope.
RecordRest& RecordRest::operator=(const RecordRest& o) noexcept {
  RecordRest copy(o);
  std::swap(box_, copy.box_);
  return *this;
}
RecordRest& RecordRest::operator=(RecordRest&& o) noexcept {
  RecordRest taken(std::move(o));
  std::swap(box_, taken.box_);
  return *this;
}
RecordRest::~RecordRest() {
  // The holder that brings the count from 1 to 0 deletes the box. The acquire-release order makes
  // the other holders' earlier accesses complete before the deletion.
  if (box_ && box_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
}
const Json* RecordRest::get() const { return box_ ? &box_->value : nullptr; }
// Copies share a box and compare at once; separate boxes are compared by content. An object
// without a box equals just another one without a box.
bool RecordRest::operator==(const RecordRest& o) const {
  if (box_ == o.box_) return true;
  const Json* a = get();
  const Json* b = o.get();
  return a && b && *a == *b;
}

// Works in two passes: the first fills the typed fields, the second sorts each key into a layout
// source and collects what the fields cannot give back. A value may land in both, such as a
// numeric id, which is turned into text for the field and kept as a number in rest.
CatalogProduct CatalogProduct::fromJson(const Json& j) {
  CatalogProduct p;
  if (!j.is_object()) return p;
  if (auto it = j.find("id"); it != j.end()) p.id = idText(*it);
  p.name = textField(j, "name");
  if (auto it = j.find("barcode"); it != j.end() && it->is_string()) p.barcode = it->get<std::string>();
  p.salePrice = numberField(j, "salePrice");
  p.stockInBranch = numberField(j, "stockInBranch");
  if (auto it = j.find("soldByWeight"); it != j.end() && it->is_boolean()) p.soldByWeight = it->get<bool>();
  // A categoryId that is null or of another type does not block the fallback: {"categoryId": null,
  // "category": {"id": "c1"}} gives "c1". Both keys still travel back as received, because each
  // goes to rest.
  if (auto it = j.find("categoryId"); it != j.end() && (it->is_string() || it->is_number())) {
    p.categoryId = idText(*it);
  } else if (auto c = j.find("category"); c != j.end() && c->is_object()) {
    if (auto cid = c->find("id"); cid != c->end() && (cid->is_string() || cid->is_number())) p.categoryId = idText(*cid);
  }
  p.cardSurcharge = numberField(j, "cardSurcharge");
  if (auto it = j.find("bundleItems"); it != j.end() && it->is_array()) {
    for (const auto& b : *it) {
      // Entries that are not objects are left out of the bundle, but the received array is kept
      // whole in rest, so they are still sent back.
      if (!b.is_object()) continue;
      BundleItem item;
      if (auto c = b.find("componentProductId"); c != b.end()) item.componentProductId = idText(*c);
      item.quantity = numberField(b, "quantity");
      p.bundleItems.push_back(std::move(item));
    }
  }
  // The cast drops the fraction, so 2.7 gives 2, the lowest quantity hasPromo() accepts.
  p.promoMinQuantity = static_cast<int>(numberField(j, "promoMinQuantity"));
  if (auto it = j.find("promoPackPrice"); it != j.end() && !it->is_null()) p.promoPackPrice = readNumber(*it);

  // Reused between records of the same thread so its buffer need not be allocated anew each time;
  // it must be cleared first.
  thread_local std::string signature;
  signature.clear();
  Json rest = Json::array();
  for (auto kv = j.begin(); kv != j.end(); ++kv) {
    const Source source = sourceOf(kv.key(), kv.value());
    appendSignature(signature, kv.key(), source);
    // Pushed in key order, without names. toJson() and field() find these values purely by
    // counting, so the order must match the layout.
    if (source == Source::rest) rest.push_back(kv.value());
  }
  // When the fields cover the entire record, no box is allocated and rest stays empty. That is
  // sound because the layout then has no rest source that would look for one.
  if (auto layout = layoutOf(j, signature)) {
    p.layout = *layout;
    if (!rest.empty()) p.rest = RecordRest(std::move(rest));
  } else {
    p.layout = kWholeRecord;
    p.rest = RecordRest(j);
  }
  return p;
}

// Walks the layout and takes each value from a field or from rest, where k advances on rest
// sources alone. For the keys id, color, name, size, with color and size unknown to the client,
// rest holds two values: color uses index 0 and size index 1.
Json CatalogProduct::toJson() const {
  const Json* values = rest.get();
  if (layout == kWholeRecord) return values ? *values : Json::object();
  const Layout& l = layoutAt(layout);
  Json out = Json::object();
  // Writes straight into the object's underlying container, which allows reserving the space and
  // appending pairs in layout order.
  auto& object = out.get_ref<Json::object_t&>();
  object.reserve(l.keys.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < l.keys.size(); ++i) {
    // Keys of a layout are distinct: appended without a search.
    object.emplace_back(l.keys[i], l.sources[i] == Source::rest ? (*values)[k++] : fieldValue(*this, l.sources[i]));
  }
  return out;
}

// Gives one value without rebuilding the record. No result means the key is absent, whereas a key
// sent as null gives a JSON null. On the way to the key, k counts the rest values passed, so it
// points at the right one when the key is found.
std::optional<Json> CatalogProduct::field(std::string_view key) const {
  const Json* values = rest.get();
  if (layout == kWholeRecord) {
    if (!values) return std::nullopt;
    auto it = values->find(std::string(key));
    if (it == values->end()) return std::nullopt;
    return *it;
  }
  const Layout& l = layoutAt(layout);
  std::size_t k = 0;
  for (std::size_t i = 0; i < l.keys.size(); ++i) {
    if (l.keys[i] == key) return l.sources[i] == Source::rest ? (*values)[k] : fieldValue(*this, l.sources[i]);
    if (l.sources[i] == Source::rest) ++k;
  }
  return std::nullopt;
}

// Layout ids are part of the comparison, so two products with equal fields but a different key
// order are not equal. The cheap field comparisons come first and the stored JSON last.
bool CatalogProduct::operator==(const CatalogProduct& o) const {
  return id == o.id && name == o.name && barcode == o.barcode && categoryId == o.categoryId &&
         salePrice == o.salePrice && stockInBranch == o.stockInBranch && cardSurcharge == o.cardSurcharge &&
         promoPackPrice == o.promoPackPrice && bundleItems == o.bundleItems && promoMinQuantity == o.promoMinQuantity &&
         soldByWeight == o.soldByWeight && layout == o.layout && rest == o.rest;
}

// When the layout takes stockInBranch from the field, a copy with a new figure is enough: it
// shares layout and rest with the original. This is the usual route for a stock sent as a plain
// number, and it builds no JSON.
CatalogProduct CatalogProduct::withStock(double stock) const {
  if (layout != kWholeRecord) {
    const Layout& l = layoutAt(layout);
    for (std::size_t i = 0; i < l.keys.size(); ++i) {
      if (l.sources[i] == Source::stockInBranch) {
        CatalogProduct p = *this;
        p.stockInBranch = stock;
        return p;
      }
    }
  }
  // The figure is new to the record or was not a plain number: a new layout.
  Json whole = toJson();
  // An existing key keeps its place and a missing one is appended at the end, so the rest of the
  // record's order is unchanged. Reading the object again then finds or registers the matching
  // layout.
  whole["stockInBranch"] = jsonNumber(stock);
  CatalogProduct p = fromJson(whole);
  // fromJson() has read the figure back from its JSON form; setting it again leaves the field with
  // exactly the number the caller passed.
  p.stockInBranch = stock;
  return p;
}

// Anything but an array gives an empty list, which callers cannot tell from an empty catalog.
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
  for (const auto& p : products) a.push_back(p.toJson());
  return a;
}

// ------------------------------------------------------------------ small records

Category Category::fromJson(const Json& j) {
  Category c;
  if (!j.is_object()) return c;
  if (auto it = j.find("id"); it != j.end()) c.id = idText(*it);
  c.name = textField(j, "name");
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
  s.quantity = numberField(j, "quantity");
  return s;
}

Json StockLevel::toJson() const { return Json{{"productId", productId}, {"quantity", jsonNumber(quantity)}}; }

std::vector<StockLevel> stockLevelsFromJson(const Json& list) {
  std::vector<StockLevel> out;
  if (!list.is_array()) return out;
  // Unlike products and categories, entries that are not objects are not skipped: they become a
  // default StockLevel with an empty productId and quantity 0, so the result is as long as the
  // list.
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
  l.name = textField(j, "name");
  l.quantity = numberField(j, "quantity");
  l.unitPrice = numberField(j, "unitPrice");
  l.subtotal = numberField(j, "subtotal");
  l.cardSurcharge = numberField(j, "cardSurcharge");
  l.customPrice = optBoolField(j, "customPrice").value_or(false);
  return l;
}

Json CartLine::toJson() const {
  Json j{{"productId", productId},
         {"name", name},
         {"quantity", jsonNumber(quantity)},
         {"unitPrice", jsonNumber(unitPrice)},
         {"subtotal", jsonNumber(subtotal)},
         {"cardSurcharge", jsonNumber(cardSurcharge)}};
  // Written just when true; fromJson() reads a missing key as false, so nothing is lost.
  if (customPrice) j["customPrice"] = true;
  return j;
}

// Absent parts count as 0: 5000 in efectivo and 2500 in debito, with the others unset, give 7500.
std::int64_t PaymentBreakdown::sum() const {
  return efectivo.value_or(0) + debito.value_or(0) + credito.value_or(0) + transferencia.value_or(0);
}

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

// A unitPrice is set for lines with a custom price alone and comes from the line's subtotal, so
// 1990.5 is sent as 1991. For other lines it stays empty and toJson() leaves the key out.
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
  // The breakdown is sent only with the method kOther. One attached to a payload with another
  // method is left out, and so does not survive being written and read back.
  if (paymentBreakdown && paymentMethod == method::kOther) j["paymentBreakdown"] = paymentBreakdown->toJson();
  Json items_ = Json::array();
  for (const auto& i : items) items_.push_back(i.toJson());
  j["items"] = std::move(items_);
  j["createdAt"] = createdAt;
  return j;
}

// Reads back what toJson() wrote. A missing client becomes "desktop", an absent registerId stays
// unset, and items that are not objects are skipped.
SalePayload SalePayload::fromJson(const Json& j) {
  SalePayload p;
  if (!j.is_object()) return p;
  p.clientSaleId = textField(j, "clientSaleId");
  p.client = textField(j, "client", "desktop");
  p.branchId = textField(j, "branchId");
  p.registerId = optTextField(j, "registerId");
  p.paymentMethod = textField(j, "paymentMethod");
  if (auto it = j.find("paymentBreakdown"); it != j.end() && it->is_object()) {
    PaymentBreakdown b;
    auto take = [&](const char* k, std::optional<std::int64_t>& slot) {
      auto v = it->find(k);
      if (v == it->end()) return;
      // Rounds to whole pesos with halves up, so 1500.5 becomes 1501. A part that rounds to 0,
      // such as 0.4, or is negative stays unset, as does one toInteger() gives no result for.
      auto d = toInteger<std::int64_t>(std::floor(numberOr0(*v) + 0.5));
      if (d && *d > 0) slot = *d;
    };
    take("efectivo", b.efectivo);
    take("debito", b.debito);
    take("credito", b.credito);
    take("transferencia", b.transferencia);
    // A breakdown without a single usable part is treated as if none had been sent.
    if (!b.empty()) p.paymentBreakdown = b;
  }
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      SaleItem item;
      if (auto pid = e.find("productId"); pid != e.end()) item.productId = idText(*pid);
      item.quantity = numberField(e, "quantity");
      item.unitPrice = optNumberField(e, "unitPrice");
      p.items.push_back(std::move(item));
    }
  }
  p.createdAt = textField(j, "createdAt");
  return p;
}

RegisterAssignment RegisterAssignment::fromJson(const Json& j) {
  RegisterAssignment r;
  if (!j.is_object()) return r;
  if (auto it = j.find("id"); it != j.end()) r.id = idText(*it);
  r.name = textField(j, "name");
  return r;
}

Json RegisterAssignment::toJson() const { return Json{{"id", id}, {"name", name}}; }

ReceiptInfo ReceiptInfo::fromJson(const Json& j) {
  ReceiptInfo r;
  if (!j.is_object()) return r;
  r.businessName = textField(j, "businessName");
  r.legalName = textField(j, "legalName");
  r.rut = textField(j, "rut");
  r.address = textField(j, "address");
  r.receiptWidth = numberField(j, "receiptWidth") == 80 ? 80 : 58;
  r.creditSurcharge = numberField(j, "creditSurcharge");
  // Kept as raw JSON without checking its shape, so code that uses it must test the type itself. A
  // null here is the same as an absent key once written again.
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
  t.name = textField(j, "name");
  t.quantity = numberField(j, "quantity");
  t.unitPrice = numberField(j, "unitPrice");
  t.subtotal = numberField(j, "subtotal");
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
  // The date goes out as text although the field is a number; fromJson() accepts both forms.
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
  t.ticketNumber = numberField(j, "ticketNumber");
  if (auto it = j.find("date"); it != j.end()) {
    std::int64_t ms = 0;
    if (it->is_string() && parseIsoUtc(it->get<std::string>(), ms)) t.dateMs = ms;
    else if (it->is_number() && std::isfinite(it->get<double>()))
      t.dateMs = toInteger<std::int64_t>(std::clamp(it->get<double>(), 0.0, double(kRecordDateLimitMs))).value_or(0);
  }
  t.branchName = textField(j, "branchName");
  t.registerName = optTextField(j, "registerName");
  t.sellerName = optTextField(j, "sellerName");
  t.paymentMethod = optTextField(j, "paymentMethod");
  t.reprint = optBoolField(j, "reprint");
  t.provisional = optBoolField(j, "provisional");
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    // Each entry gives an item, even one that is not an object, which becomes an empty line with
    // zero amounts.
    for (const auto& e : *it) t.items.push_back(TicketItem::fromJson(e));
  }
  t.total = numberField(j, "total");
  t.receivedAmount = optNumberField(j, "receivedAmount");
  t.change = optNumberField(j, "change");
  t.businessName = optTextField(j, "businessName");
  t.legalName = optTextField(j, "legalName");
  t.rut = optTextField(j, "rut");
  t.address = optTextField(j, "address");
  t.receiptWidth = numberField(j, "receiptWidth") == 80 ? 80 : 58;
  return t;
}

TicketData buildTicketData(const TicketRequest& r) {
  TicketData t;
  const bool cash = r.paymentMethod && (*r.paymentMethod == method::kCash || *r.paymentMethod == "Efectivo");
  // Both amounts are set together or not at all, so a ticket with change also says how much was
  // received.
  if (cash && r.receivedAmount && *r.receivedAmount > 0) {
    t.receivedAmount = *r.receivedAmount;
    t.change = std::max(0.0, *r.receivedAmount - r.total);
  }
  // A given date is kept, as a reprint needs; without one the ticket takes the current time.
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
  if (!r.receiptInfo.legalName.empty()) t.legalName = r.receiptInfo.legalName;
  if (!r.receiptInfo.rut.empty()) t.rut = r.receiptInfo.rut;
  if (!r.receiptInfo.address.empty()) t.address = r.receiptInfo.address;
  t.receiptWidth = r.receiptInfo.receiptWidth;
  return t;
}

}  // namespace tallix::pos
