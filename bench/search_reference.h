#pragma once
// The catalog search done literally: every product normalised again for every
// query, scored once to filter and once more for the sort (the hits keep that
// score beside them), names compared with the collator. The yardstick for the
// indexed search, in speed and in results.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pos/catalog_search.h"
#include "runtime/text.h"

namespace tallix::bench {

inline std::optional<int> literalScore(const pos::CatalogProduct& p, const std::string& query) {
  std::string q = normalizeSearchText(query);
  std::string n = normalizeSearchText(p.name);
  std::string b = p.barcode ? normalizeSearchText(*p.barcode) : std::string();
  auto tokens = splitWhiteSpace(q);
  auto words = pos::nameWords(n);
  return pos::scoreNormalized(n, b, words, q, tokens);
}

inline std::vector<size_t> literalSearch(const std::vector<pos::CatalogProduct>& products, const std::string& query,
                                         const std::optional<std::string>& categoryId,
                                         const SpanishCollator& collator) {
  std::string trimmed = trimText(query);
  std::vector<size_t> out;
  if (splitWhiteSpace(normalizeSearchText(trimmed)).empty()) {
    for (size_t i = 0; i < products.size(); ++i) {
      if (pos::productInCategory(products[i], categoryId)) out.push_back(i);
    }
    return out;
  }
  for (size_t i = 0; i < products.size(); ++i) {
    if (pos::productInCategory(products[i], categoryId) && literalScore(products[i], trimmed)) out.push_back(i);
  }
  std::vector<std::pair<int, size_t>> scored;
  scored.reserve(out.size());
  for (size_t i : out) scored.emplace_back(*literalScore(products[i], trimmed), i);
  std::stable_sort(scored.begin(), scored.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return collator.compare(products[a.second].name, products[b.second].name) < 0;
  });
  for (size_t k = 0; k < scored.size(); ++k) out[k] = scored[k].second;
  return out;
}

}  // namespace tallix::bench
