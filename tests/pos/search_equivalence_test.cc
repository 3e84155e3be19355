// The indexed search must give exactly what the literal method gives.
#include <random>

#include <gtest/gtest.h>

#include "pos/catalog_search.h"
#include "search_catalog_gen.h"
#include "search_reference.h"

namespace tallix::pos {
namespace {

TEST(SearchEquivalence, IndexedAndLiteralAgreeOnRandomCatalogs) {
  SpanishCollator collator;
  for (unsigned seed : {1u, 2u, 3u}) {
    auto products = bench::generateCatalog(700, seed);
    auto queries = bench::generateQueries(products, 80, seed * 31);
    // Odd inputs: cut UTF-8, marks alone, punctuation-only tokens, a code in upper case.
    queries.insert(queries.end(), {"\xC3", "\xCC\x81", "-", "1.5", "  coca   cola ", "ÑANDÚ", "ca\xC3\xB1", "780"});
    CatalogSearchIndex index(products);
    for (const auto& q : queries) {
      for (std::optional<std::string> cat : {std::optional<std::string>(), std::optional<std::string>("c3")}) {
        auto expected = bench::literalSearch(products, q, cat, collator);
        ASSERT_EQ(index.search(q, cat), expected) << "seed " << seed << " query [" << q << "]";
        auto plain = searchCatalog(products, q, cat);
        ASSERT_EQ(plain.size(), expected.size()) << q;
        for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i].id, products[expected[i]].id) << q;
      }
    }
  }
}

TEST(SearchEquivalence, RandomShortTokensOverRandomText) {
  // Small alphabets make many partial and duplicate matches and equal names.
  std::mt19937 rng(99);
  const std::vector<std::string> pieces = {"a", "b", "ñ", "á", " ", "-", "1", "ab", "ba", "Ab", "Ñ", "."};
  std::vector<CatalogProduct> products;
  for (int i = 0; i < 400; ++i) {
    std::string name, code;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k) name += pieces[rng() % pieces.size()];
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) code += pieces[rng() % 3];
    Json j{{"id", std::to_string(i)}, {"name", name}};
    if (!code.empty() || rng() % 2) j["barcode"] = code;
    products.push_back(CatalogProduct::fromJson(j));
  }
  SpanishCollator collator;
  CatalogSearchIndex index(products);
  for (int i = 0; i < 300; ++i) {
    std::string q;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) q += pieces[rng() % pieces.size()];
    ASSERT_EQ(index.search(q, std::nullopt), bench::literalSearch(products, q, std::nullopt, collator)) << "[" << q << "]";
  }
}

// Names and codes where pieces of text, bytes and characters part ways:
// marks, letters that keep no plain form, codes with letters or blanks,
// words shorter than a piece, a piece spread over two words.
TEST(SearchEquivalence, TrickyNamesAndCodesAgreeWithTheLiteralMethod) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> catalog = {
      {"Café Molido", "7801234567890"}, {"CAFÉ", std::nullopt}, {"cafe", ""}, {"Ñandú", "0001234"},
      {"Nuez", "ABC-123"}, {"Coca-Cola 1.5L", "  7801 "}, {"Chocolate", "780"}, {"Straße Öl", "ø123"},
      {"Smørrebrød", "1.5l"}, {"ØØØØ", "øøø9"}, {"Té verde", "12345678"}, {"x6", "x6"}, {"a b c", "a"},
      {"Pan 500 g", "500500500"}, {"Jamón-Queso", "jamon"}, {"  Leche  ", "LECHE-1"}, {"Olas del mar", std::nullopt},
      {"Colación", "7801234"}, {"te", "te"}, {"Té", "780123456789012345"}, {"cafecafe", "cafe"}, {"de la", "dela"}};
  std::vector<CatalogProduct> products;
  for (size_t i = 0; i < catalog.size(); ++i) {
    Json j{{"id", "t" + std::to_string(i)}, {"name", catalog[i].first}};
    if (catalog[i].second) j["barcode"] = *catalog[i].second;
    if (i % 4 != 3) j["categoryId"] = "c" + std::to_string(i % 3);
    products.push_back(CatalogProduct::fromJson(j));
  }
  const std::vector<std::string> queries = {
      "caf", "cafe", "CAFÉ molido", "ola", "cola", "olas", "oco", "ocol", "1.5", "1.5l", "5l", "ø", "øø", "øøø",
      "ørre", "ørrebr", "smø", "strasse", "straße", "ße", "öl", "abc-123", "abc-", "bc-1", "123", "1234", "2345",
      "7801234567890", "01234", "0123", "a b", "ab", "x6", "500 g", "pan 500", "0500", "-", "de", "del mar",
      "as del", "lación", "nandu", "ñan", "xyz", "e", "ché", "leche", "leche-1", "eche-", "te", "té 780",
      "780123456789012", "cafeca", "ecaf", "dela", "de la", "e l", "ro"};
  SpanishCollator collator;
  CatalogSearchIndex index;
  for (int patched = 0; patched < 2; ++patched) {
    CatalogSearchIndex fresh(products);
    index.rebuild(products);
    for (const auto& q : queries) {
      for (std::optional<std::string> cat : {std::optional<std::string>(), std::optional<std::string>("c1")}) {
        auto expected = bench::literalSearch(products, q, cat, collator);
        ASSERT_EQ(fresh.search(q, cat), expected) << "[" << q << "]";
        ASSERT_EQ(index.search(q, cat), expected) << "patched " << patched << " [" << q << "]";
        EXPECT_EQ(index.searchPage(q, cat, 1, 2).total, expected.size()) << "[" << q << "]";
      }
    }
    // Renamed and recoded products and one added at the end: the index takes
    // them in place and must find them by their new text only.
    for (size_t i : {size_t{0}, size_t{7}, size_t{14}}) {
      Json j = products[i].toJson();
      j["name"] = catalog[(i + 5) % catalog.size()].first + " olé";
      j["barcode"] = "ø" + std::to_string(i) + "-780";
      products[i] = CatalogProduct::fromJson(j);
    }
    products.push_back(CatalogProduct::fromJson(Json{{"id", "new"}, {"name", "Ørre Cafe"}, {"barcode", "abc-1234"}}));
  }
}

// An index patched for a few changed or added products, and pages of a
// result, give exactly what a new index and the whole result give.
TEST(SearchEquivalence, PatchedIndexAndPagesAgreeWithAFreshIndex) {
  SpanishCollator collator;
  auto products = bench::generateCatalog(900, 5);
  auto extra = bench::generateCatalog(40, 6);
  auto queries = bench::generateQueries(products, 60, 17);
  queries.insert(queries.end(), {"a", "7", "78", "780", "l", "le", "lec", "z", "a b", "ca 1"});
  CatalogSearchIndex index(products);
  std::mt19937 rng(8);
  for (int round = 0; round < 6; ++round) {
    // Renames, new codes, moved categories and products added at the end.
    for (int k = 0; k < 5; ++k) {
      auto& p = products[rng() % products.size()];
      Json j = p.toJson();
      j["name"] = extra[rng() % extra.size()].name;
      if (k % 2) j["barcode"] = "78" + std::to_string(rng() % 1000);
      j["categoryId"] = "c" + std::to_string(rng() % 8);
      p = CatalogProduct::fromJson(j);
    }
    products.push_back(extra[rng() % extra.size()]);
    index.rebuild(products);
    CatalogSearchIndex fresh(products);
    for (const auto& q : queries) {
      for (std::optional<std::string> cat : {std::optional<std::string>(), std::optional<std::string>("c3")}) {
        auto all = fresh.search(q, cat);
        ASSERT_EQ(all, bench::literalSearch(products, q, cat, collator)) << "round " << round << " [" << q << "]";
        ASSERT_EQ(index.search(q, cat), all) << "round " << round << " [" << q << "]";
        for (size_t offset : {size_t{0}, size_t{7}, all.size()}) {
          auto page = index.searchPage(q, cat, offset, 25);
          EXPECT_EQ(page.total, all.size()) << q;
          std::vector<size_t> slice(all.begin() + static_cast<std::ptrdiff_t>(std::min(offset, all.size())),
                                    all.begin() + static_cast<std::ptrdiff_t>(std::min(offset + 25, all.size())));
          ASSERT_EQ(page.rows, slice) << "[" << q << "] from " << offset;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tallix::pos
