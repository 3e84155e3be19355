#pragma once
// Finding products by typed text and by scanned code. The ranking is fixed:
// score, then Spanish order of the name, then catalog order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/large_memory.h"
#include "domain/product_record.h"
#include "runtime/text.h"

namespace tallix::pos {

// Words of a normalised name: runs of a-z and 0-9.
std::vector<std::string_view> nameWords(std::string_view normalizedName);

// The score of one product for a query, or none when it does not match.
std::optional<int> scoreProduct(const CatalogProduct& product, std::string_view query);

// The rule itself over already normalised name, barcode and query tokens.
std::optional<int> scoreNormalized(std::string_view name, std::string_view barcode,
                                   const std::vector<std::string_view>& words,
                                   std::string_view query, const std::vector<std::string_view>& tokens);

bool productInCategory(const CatalogProduct& product, const std::optional<std::string>& categoryId);

// First product whose barcode equals the trimmed code; none for a blank code.
std::optional<CatalogProduct> findByBarcode(const std::vector<CatalogProduct>& products, std::string_view code);
std::optional<size_t> findByBarcodeIndex(const std::vector<CatalogProduct>& products, std::string_view code);

// 8 to 18 decimal digits after trimming, nothing else.
bool looksLikeBarcode(std::string_view text);

// What each product needs for searching, worked out once per catalog change,
// so a keystroke costs the products it may find instead of Unicode work.
// Queries of one short token (up to three bytes: a first letter, the start of
// a code) read a list kept ranked per prefix, so they cost the rows shown.
// Longer tokens only ever match text they occur in, so the products that hold
// all their 3-byte pieces are the candidates, each then scored by the rule.
class CatalogSearchIndex {
 public:
  CatalogSearchIndex() = default;
  explicit CatalogSearchIndex(const std::vector<CatalogProduct>& products) { rebuild(products); }

  // Cheap when only stock or other unsearched fields changed, and when a few
  // products changed or were added at the end (a code looked up on the server).
  void rebuild(const std::vector<CatalogProduct>& products);

  // Indexes into the product list the index was built from, ranked.
  std::vector<size_t> search(std::string_view query, const std::optional<std::string>& categoryId) const;

  // The number of hits and the ranked rows [offset, offset + limit) only:
  // what a list shows, the rest as it scrolls.
  struct Page {
    size_t total = 0;
    std::vector<size_t> rows;
  };
  Page searchPage(std::string_view query, const std::optional<std::string>& categoryId, size_t offset,
                  size_t limit) const;

  size_t size() const { return entries_.size(); }
  // Heap bytes held, for the benchmarks.
  size_t memoryBytes() const;

 private:
  // What scoring a product reads besides its text, kept small: a search
  // through many candidates touches few cache lines for each.
  struct Entry {
    uint32_t textBegin = 0, nameEnd = 0, codeEnd = 0;  // in text_: the name, then the code
    uint32_t rank = 0;                                 // Spanish order of the raw name
    uint32_t category = 0;                             // 0: none, else 1 + its place in categoryIds_
  };
  std::string_view nameOf(const Entry& e) const { return std::string_view(text_).substr(e.textBegin, e.nameEnd - e.textBegin); }
  std::string_view codeOf(const Entry& e) const { return std::string_view(text_).substr(e.nameEnd, e.codeEnd - e.nameEnd); }
  // The category a query keeps: none for all of them; an id no product has
  // keeps nothing.
  std::optional<uint32_t> filterOf(const std::optional<std::string>& categoryId) const;
  static bool inCategory(const Entry& e, std::optional<uint32_t> filter) { return !filter || e.category == *filter; }
  uint32_t categoryCode(const std::optional<std::string>& categoryId);
  bool candidates(const std::vector<std::string_view>& tokens, std::vector<uint32_t>& out) const;
  void layoutText(const std::vector<CatalogProduct>& products, const std::vector<bool>& fresh);
  void rankAll(const std::vector<CatalogProduct>& products);
  void placeRank(uint32_t i, const SpanishCollator& collator, const std::vector<CatalogProduct>& products);
  bool patch(const std::vector<CatalogProduct>& products);
  std::vector<uint32_t> keysOf(uint32_t i) const;
  int shortScore(uint32_t i, std::string_view token) const;
  void piecesOf(uint32_t i, std::vector<uint32_t>& out) const;
  void buildPostings();
  void buildPieces();
  void insertPosting(uint32_t i);
  void removePosting(uint32_t i);
  const std::vector<uint32_t>* postingOf(std::string_view token) const;
  static uint64_t categoryKey(uint32_t key, uint32_t category) { return (static_cast<uint64_t>(key) << 32) | category; }

  // Scoring many candidates of a large catalog reads these two at scattered
  // places; huge pages spare it most of the address-translation misses.
  using Text = std::basic_string<char, std::char_traits<char>, platform::LargeAllocator<char>>;
  std::vector<Entry, platform::LargeAllocator<Entry>> entries_;
  Text text_;                         // normalised names and barcodes
  std::vector<uint64_t> fingerprints_;  // of the name and code as given, to spot a change
  std::vector<uint32_t> order_;  // products by rank, then catalog order
  std::vector<std::string> categoryIds_;  // the distinct categories of the products
  std::unordered_map<std::string, uint32_t> categoryCodes_;
  uint32_t rankLimit_ = 0;       // above every rank
  // Per prefix of up to three bytes of a code, a name or a word of it: the
  // products it finds, by score, then rank, then catalog order.
  std::unordered_map<uint32_t, std::vector<uint32_t>> postings_;
  // How many products of each list are in each category: the count of a
  // one-letter search within a category without walking the whole list.
  std::unordered_map<uint64_t, uint32_t> categoryHits_;
  // Per 3-byte piece of a name or a code (no white space in it): the
  // products holding it, by catalog position.
  std::unordered_map<uint32_t, std::vector<uint32_t>> pieces_;
};

// The products to show for a query and an optional category, ranked.
std::vector<CatalogProduct> searchCatalog(const std::vector<CatalogProduct>& products, std::string_view query,
                                          const std::optional<std::string>& categoryId = std::nullopt);

}  // namespace tallix::pos
