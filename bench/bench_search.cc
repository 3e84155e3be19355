// Catalog search at shop scale: every keystroke class timed on the precomputed
// index (first screen of rows plus the hit count) beside the literal method,
// on generated catalogs of 10k, 100k and 1M products. Both methods are first
// checked to give the same ordered results on the same data.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_stats.h"
#include "pos/catalog_search.h"
#include "search_catalog_gen.h"
#include "search_reference.h"

namespace {

using namespace tallix;
using bench::Samples;
using bench::Stopwatch;

constexpr size_t kShown = 50;  // rows a list shows before scrolling

struct QueryClass {
  std::string name;
  std::vector<std::string> queries;
};

// Every class rotates through its own queries the same number of times.
std::vector<QueryClass> queryClasses(const std::vector<pos::CatalogProduct>& products) {
  auto mixed = bench::generateQueries(products, 40, 7);
  std::vector<QueryClass> out;
  out.push_back({"1 character", {"a", "c", "l", "p", "m", "s", "t", "e", "7", "x", "ñ", "z"}});
  out.push_back({"barcode prefix, 1-3 digits", {"7", "78", "780", "781", "1", "12", "789", "0", "55", "786"}});
  std::vector<std::string> typed;
  for (const auto& q : mixed)
    if (trimText(q).size() >= 3) typed.push_back(q);
  out.push_back({"typed, 3 characters or more", typed});
  out.push_back({"mixed rotation", mixed});
  return out;
}

bool sameResults(const pos::CatalogSearchIndex& index, const std::vector<pos::CatalogProduct>& products,
                 const std::vector<std::string>& queries, const SpanishCollator& collator) {
  for (const auto& q : queries) {
    auto expected = bench::literalSearch(products, q, std::nullopt, collator);
    auto page = index.searchPage(q, std::nullopt, 0, kShown);
    std::vector<size_t> head(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(kShown, expected.size())));
    if (index.search(q, std::nullopt) != expected || page.total != expected.size() || page.rows != head) {
      std::printf("MISMATCH on [%s]\n", q.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {10000, 100000, 1000000};
  // Sizes may be named on the command line (other arguments are ignored).
  std::vector<size_t> asked;
  for (int i = 1; i < argc; ++i)
    if (std::atol(argv[i]) > 0) asked.push_back(static_cast<size_t>(std::atol(argv[i])));
  if (!asked.empty()) sizes = asked;
  SpanishCollator collator;
  bool ok = true;
  for (size_t n : sizes) {
    auto products = bench::generateCatalog(n, 20261215);
    const std::string at = " @" + std::to_string(n / 1000) + "k";
    Stopwatch build;
    pos::CatalogSearchIndex index(products);
    const double buildMs = build.ms();
    std::printf("== catalog of %zu products: index built in %.0f ms, %.1f B/product\n", n, buildMs,
                static_cast<double>(index.memoryBytes()) / static_cast<double>(n));

    auto classes = queryClasses(products);
    // Identical ordered results first (the literal method is slow: a sample at 1M).
    std::vector<std::string> check;
    for (const auto& c : classes)
      for (size_t i = 0; i < c.queries.size(); i += n >= 1000000 ? 9 : (n >= 100000 ? 3 : 1)) check.push_back(c.queries[i]);
    if (!sameResults(index, products, check, collator)) ok = false;
    std::printf("   results identical to the literal method on %zu queries: %s\n", check.size(), ok ? "yes" : "NO");

    const std::string goal = n >= 1000000 ? "p99 < 10 ms" : (n >= 100000 ? "p99 < 5 ms" : "-");
    for (const auto& c : classes) {
      Samples ours, reference;
      const int rounds = n >= 1000000 ? 10 : 30;
      for (int r = 0; r < rounds; ++r)
        for (const auto& q : c.queries) {
          Stopwatch t;
          auto page = index.searchPage(q, std::nullopt, 0, kShown);
          ours.add(t.ms());
          if (page.total == SIZE_MAX) std::abort();
        }
      // The literal method, once per query (twice at 10k), far fewer at 1M.
      const size_t step = n >= 1000000 ? 4 : 1;
      for (int r = 0; r < (n <= 10000 ? 2 : 1); ++r)
        for (size_t i = 0; i < c.queries.size(); i += step) {
          Stopwatch t;
          auto all = bench::literalSearch(products, c.queries[i], std::nullopt, collator);
          reference.add(t.ms());
          if (all.size() == SIZE_MAX) std::abort();
        }
      bench::report("search, " + c.name + at, ours, &reference, goal);
    }
    {
      // A scrolled page and a category filter on a one-letter query.
      Samples scroll, category;
      for (int r = 0; r < 20; ++r)
        for (const auto& q : classes[0].queries) {
          Stopwatch t;
          index.searchPage(q, std::nullopt, 500, kShown);
          scroll.add(t.ms());
          Stopwatch u;
          index.searchPage(q, std::string("c3"), 0, kShown);
          category.add(u.ms());
        }
      bench::report("search, 1 character, rows 500-550" + at, scroll, nullptr, goal);
      bench::report("search, 1 character, in a category" + at, category, nullptr, goal);
    }
    {
      // One product looked up by code: the index takes it in place.
      Samples update, full;
      auto changed = products;
      auto extra = bench::generateCatalog(64, 99);
      for (int r = 0; r < 20; ++r) {
        changed.push_back(extra[static_cast<size_t>(r)]);
        Stopwatch t;
        index.rebuild(changed);
        update.add(t.ms());
      }
      for (int r = 0; r < (n >= 1000000 ? 1 : 3); ++r) {
        Stopwatch t;
        pos::CatalogSearchIndex fresh(changed);
        full.add(t.ms());
      }
      bench::report("index update for one added product" + at, update, &full, "well under a full build");
    }
  }
  return ok ? 0 : 1;
}
