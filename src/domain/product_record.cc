/*
 * Reads product, category and stock records from JSON and writes them back, keeping enough of a
 * product to reproduce the JSON it came from. fromJson fills the typed fields, then decides for
 * each key whether a field can rebuild its value. Key order and decisions form a layout, held by
 * number in a process-wide table; the other values go to rest. toJson and field replay the layout
 * over both. When the table takes no more layouts, the whole JSON sits in rest instead.
 * ProductReader lets equal rests share one copy.
 */
#include "domain/product_record.h"
#include "domain/product_reader.h"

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

// A product record is kept as its fields plus what they cannot give back:
// the key order, shared by every record sent alike (a table of layouts that
// only grows, capped), and the values no field rebuilds exactly (a number
// sent as text, fields this client never reads).
namespace {

// Where a key's value comes from when the record is written: rest means the next unused value of
// the rest array, the others name a field.
enum class Source : std::uint8_t {
  rest, id, name, barcode, categoryId, salePrice, stockInBranch, cardSurcharge, soldByWeight,
  // A whole number sent as a float (790.0), given back as one.
  salePriceFloat, stockInBranchFloat, cardSurchargeFloat
};

// Parallel lists: sources[i] tells how keys[i] is given back. Readers hold no lock, so a published
// layout must not change.
struct Layout {
  std::vector<std::string> keys;
  std::vector<Source> sources;
};

// A marker, not an index: it lies beyond the slots, so it must be tested before layoutAt is
// called.
constexpr std::uint16_t kWholeRecord = 0xFFFF;
constexpr std::size_t kMaxLayouts = 4096;

// The mutex guards owned and bySignature; slots is read without it. The fixed array stays in place
// while owned grows, and unique_ptr keeps the layouts from moving.
struct LayoutTable {
  std::mutex mutex;
  std::array<std::atomic<const Layout*>, kMaxLayouts> slots{};
  std::vector<std::unique_ptr<Layout>> owned;
  std::unordered_map<std::string, std::uint16_t> bySignature;
  LayoutTable() {
    // Id 0 is the layout of {}, whose signature is empty. fromJson starts each thread at id 0, so
    // this slot must be filled before any lookup.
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

// The acquire pairs with the release store in layoutOf, so a reader sees the layout's lists
// complete. The id must be one already given out.
const Layout& layoutAt(std::uint16_t id) { return *layoutTable().slots[id].load(std::memory_order_acquire); }

// A number the field gives back as the same JSON text.
bool exactNumber(const Json& v) {
  // 1000000000 passes; 1000000001 does not, since the field would hold it clamped.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kRecordNumberLimit);
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= -static_cast<std::int64_t>(kRecordNumberLimit) && i <= static_cast<std::int64_t>(kRecordNumberLimit);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 12.5 passes; 790.0 does not, because jsonNumber would give it back as 790.
    return std::isfinite(d) && std::fabs(d) <= kRecordNumberLimit && d != std::floor(d);
  }
  return false;
}

// A whole number sent as a float, which the field holds exactly (-0.0 aside).
bool wholeFloat(const Json& v) {
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::fabs(d) <= kRecordNumberLimit && d == std::floor(d) && !(d == 0 && std::signbit(d));
}

// The value's type counts as much as its key: an id sent as 7 goes to rest, because the field
// holds "7" and would give back a string. A source added here needs its case in fieldValue.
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
  } else if (wholeFloat(v)) {
    if (key == "salePrice") return Source::salePriceFloat;
    if (key == "stockInBranch") return Source::stockInBranchFloat;
    if (key == "cardSurcharge") return Source::cardSurchargeFloat;
  }
  return Source::rest;
}

// The length in front keeps keys of any content apart: "id" held by its field takes 4 + 2 + 1 = 7
// bytes. With the source byte, the same keys holding another number form get their own layout.
void appendSignature(std::string& sig, const std::string& key, Source source) {
  const auto n = static_cast<std::uint32_t>(key.size());
  sig.append(reinterpret_cast<const char*>(&n), sizeof n);
  sig += key;
  sig.push_back(static_cast<char>(source));
}

// The layout of the object j, found or added; none when the table is full.
std::optional<std::uint16_t> layoutOf(const Json& j) {
  std::string signature;
  for (auto kv = j.begin(); kv != j.end(); ++kv) appendSignature(signature, kv.key(), sourceOf(kv.key(), kv.value()));
  auto& table = layoutTable();
  // Held from lookup to insertion, so two threads meeting the same new shape cannot both add it.
  std::lock_guard lock(table.mutex);
  auto it = table.bySignature.find(signature);
  if (it == table.bySignature.end()) {
    // The size is also the next id, so ids end at 4095. Shapes already known are still found when
    // the table is full.
    if (table.owned.size() >= kMaxLayouts) return std::nullopt;
    auto layout = std::make_unique<Layout>();
    for (auto kv = j.begin(); kv != j.end(); ++kv) {
      layout->keys.push_back(kv.key());
      layout->sources.push_back(sourceOf(kv.key(), kv.value()));
    }
    const auto id = static_cast<std::uint16_t>(table.owned.size());
    table.owned.push_back(std::move(layout));
    table.slots[id].store(table.owned.back().get(), std::memory_order_release);
    it = table.bySignature.emplace(signature, id).first;
  }
  return it->second;
}

Json optionalText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// toJson and field handle rest before calling, so its case only completes the switch.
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
    case Source::salePriceFloat: return Json(p.salePrice);
    case Source::stockInBranchFloat: return Json(p.stockInBranch);
    case Source::cardSurchargeFloat: return Json(p.cardSurcharge);
    case Source::rest: break;
  }
  return Json();
}

}  // namespace

// Shared by the copies of a RecordRest. The value is set at construction and only read afterwards;
// refs starts at 1 for the creator.
struct RecordRest::Box {
  std::atomic<unsigned> refs{1};
  Json value;
};

RecordRest::RecordRest(Json values) : box_(new Box) { box_->value = std::move(values); }
RecordRest::RecordRest(const RecordRest& o) noexcept : box_(o.box_) {
  if (box_) box_->refs.fetch_add(1, std::memory_order_relaxed);
}
RecordRest& RecordRest::operator=(const RecordRest& o) noexcept {
  // The new reference is taken before the old one is dropped, so self-assignment cannot free the
  // box.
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
  // Release and acquire order the other owners' last use of the box before its deletion.
  if (box_ && box_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
}
const Json* RecordRest::get() const { return box_ ? &box_->value : nullptr; }
bool RecordRest::operator==(const RecordRest& o) const {
  // The same box, or none on both sides, is equal without comparing JSON; none never equals a
  // filled one.
  if (box_ == o.box_) return true;
  const Json* a = get();
  const Json* b = o.get();
  return a && b && *a == *b;
}

CatalogProduct CatalogProduct::fromJson(const Json& j) {
  CatalogProduct p;
  if (!j.is_object()) return p;
  if (auto it = j.find("id"); it != j.end()) p.id = idText(*it);
  p.name = textField(j, "name");
  if (auto it = j.find("barcode"); it != j.end() && it->is_string()) p.barcode = it->get<std::string>();
  p.salePrice = numberField(j, "salePrice");
  p.stockInBranch = numberField(j, "stockInBranch");
  if (auto it = j.find("soldByWeight"); it != j.end() && it->is_boolean()) p.soldByWeight = it->get<bool>();
  // A categoryId that is null or of another type falls through to the nested object: {"category":
  // {"id": 5}} gives "5".
  if (auto it = j.find("categoryId"); it != j.end() && (it->is_string() || it->is_number())) {
    p.categoryId = idText(*it);
  } else if (auto c = j.find("category"); c != j.end() && c->is_object()) {
    if (auto cid = c->find("id"); cid != c->end() && (cid->is_string() || cid->is_number())) p.categoryId = idText(*cid);
  }
  p.cardSurcharge = numberField(j, "cardSurcharge");
  // No source names bundleItems or the promo keys, so their JSON stays in rest, and changing these
  // fields later does not change what toJson writes.
  if (auto it = j.find("bundleItems"); it != j.end() && it->is_array()) {
    for (const auto& b : *it) {
      if (!b.is_object()) continue;
      BundleItem item;
      if (auto c = b.find("componentProductId"); c != b.end()) item.componentProductId = idText(*c);
      item.quantity = numberField(b, "quantity");
      p.bundleItems.push_back(std::move(item));
    }
  }
  // The clamp to 1e9 keeps the cast within a 32-bit int; a fraction is cut off.
  p.promoMinQuantity = static_cast<int>(numberField(j, "promoMinQuantity"));
  // Null is tested first, as readNumber would make it a price of 0.
  if (auto it = j.find("promoPackPrice"); it != j.end() && !it->is_null()) p.promoPackPrice = readNumber(*it);

  // Records of one answer share their layout: the last one found on this
  // thread is compared field by field, and the table is asked only when it
  // differs. (A number, not a string: the Windows build's thread_local
  // destructors corrupt the heap when a worker thread ends.)
  thread_local std::uint16_t lastLayout = 0;
  const Layout& last = layoutAt(lastLayout);
  // Sizes are compared first: when they differ, same is false and the lists below are not indexed
  // past their end.
  bool same = j.size() == last.keys.size();
  std::size_t at = 0;
  Json rest = Json::array();
  for (auto kv = j.begin(); kv != j.end(); ++kv, ++at) {
    const Source source = sourceOf(kv.key(), kv.value());
    same = same && last.sources[at] == source && last.keys[at] == kv.key();
    // Pushed in key order, which toJson and field count on.
    if (source == Source::rest) rest.push_back(kv.value());
  }
  if (auto layout = same ? std::optional<std::uint16_t>(lastLayout) : layoutOf(j)) {
    lastLayout = *layout;
    p.layout = *layout;
    // An absent rest means that no key of the layout is marked rest, so toJson may index values
    // without a test.
    if (!rest.empty()) p.rest = RecordRest(std::move(rest));
  } else {
    p.layout = kWholeRecord;
    // Here rest holds the record itself, not an array; the layout marker tells them apart.
    p.rest = RecordRest(j);
  }
  return p;
}

Json CatalogProduct::toJson() const {
  const Json* values = rest.get();
  // Given back as it came, without looking at the typed fields.
  if (layout == kWholeRecord) return values ? *values : Json::object();
  const Layout& l = layoutAt(layout);
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  object.reserve(l.keys.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < l.keys.size(); ++i) {
    // Keys of a layout are distinct: appended without a search.
    object.emplace_back(l.keys[i], l.sources[i] == Source::rest ? (*values)[k++] : fieldValue(*this, l.sources[i]));
  }
  return out;
}

std::optional<Json> CatalogProduct::field(std::string_view key) const {
  const Json* values = rest.get();
  if (layout == kWholeRecord) {
    if (!values) return std::nullopt;
    auto it = values->find(std::string(key));
    if (it == values->end()) return std::nullopt;
    return *it;
  }
  const Layout& l = layoutAt(layout);
  // Counts the rest keys passed: with keys id, category, name, tags and only category and tags in
  // rest, tags is reached with k at 1.
  std::size_t k = 0;
  for (std::size_t i = 0; i < l.keys.size(); ++i) {
    if (l.keys[i] == key) return l.sources[i] == Source::rest ? (*values)[k] : fieldValue(*this, l.sources[i]);
    if (l.sources[i] == Source::rest) ++k;
  }
  return std::nullopt;
}

// One signature has one layout id, so comparing ids compares shapes: the same values in another
// key order are unequal.
bool CatalogProduct::operator==(const CatalogProduct& o) const {
  return id == o.id && name == o.name && barcode == o.barcode && categoryId == o.categoryId &&
         salePrice == o.salePrice && stockInBranch == o.stockInBranch && cardSurcharge == o.cardSurcharge &&
         promoPackPrice == o.promoPackPrice && bundleItems == o.bundleItems && promoMinQuantity == o.promoMinQuantity &&
         soldByWeight == o.soldByWeight && layout == o.layout && rest == o.rest;
}

CatalogProduct CatalogProduct::withStock(double stock) const {
  if (layout != kWholeRecord) {
    const Layout& l = layoutAt(layout);
    for (std::size_t i = 0; i < l.keys.size(); ++i) {
      if (l.sources[i] == Source::stockInBranch) {
        CatalogProduct p = *this;
        // Enough by itself, because toJson writes this key from the field; the copy shares the
        // rest box.
        p.stockInBranch = stock;
        return p;
      }
    }
  }
  // The figure is new to the record or was not a plain number: a new layout.
  Json whole = toJson();
  // A record that sent 12.0 comes here: after withStock(5) it writes 5 and has another layout.
  whole["stockInBranch"] = jsonNumber(stock);
  CatalogProduct p = fromJson(whole);
  // fromJson clamps what it reads; this keeps the figure as given, like the short path.
  p.stockInBranch = stock;
  return p;
}

// Entries that are not objects are dropped, so the result may be shorter than the list. Rests are
// shared within one call, as the reader ends with it.
std::vector<CatalogProduct> productsFromJson(const Json& list) {
  std::vector<CatalogProduct> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  ProductReader reader;
  for (const auto& j : list) {
    if (j.is_object()) out.push_back(reader.read(j));
  }
  return out;
}

// Swaps a rest equal to a kept one for that one, which frees the fresh copy. The boxes are
// counted, so products may outlive the reader.
CatalogProduct ProductReader::read(const Json& j) {
  CatalogProduct p = CatalogProduct::fromJson(j);
  const Json* values = p.rest.get();
  // Whole records stay apart: they differ at least by their fields.
  if (!values || !values->is_array()) return p;
  std::string key;
  try {
    key = values->dump();
  } catch (const Json::exception&) {
    return p;  // text that is not UTF-8 has no exact key
  }
  if (auto it = kept_.find(key); it != kept_.end()) {
    p.rest = it->second;
  } else if (kept_.size() < kMaxKept) {
    kept_.emplace(std::move(key), p.rest);
  }
  return p;
}

Json productsToJson(const std::vector<CatalogProduct>& products) {
  Json a = Json::array();
  for (const auto& p : products) a.push_back(p.toJson());
  return a;
}

Category Category::fromJson(const Json& j) {
  Category c;
  if (!j.is_object()) return c;
  if (auto it = j.find("id"); it != j.end()) c.id = idText(*it);
  c.name = textField(j, "name");
  return c;
}

// Keys other than id and name are not kept, and an id that came as a number goes back as text.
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
  // A non-object entry becomes a default level instead of being dropped, so the count matches the
  // list.
  for (const auto& j : list) out.push_back(StockLevel::fromJson(j));
  return out;
}

Json stockLevelsToJson(const std::vector<StockLevel>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s.toJson());
  return a;
}

}  // namespace tallix::pos
