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
