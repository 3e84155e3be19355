// Catalog search speed: the precomputed index against the literal method on
// the same generated catalog and queries.
#include <map>

#include <benchmark/benchmark.h>

#include "pos/catalog_search.h"
#include "search_catalog_gen.h"
#include "search_reference.h"

namespace {

using namespace tallix;

const std::vector<pos::CatalogProduct>& catalog(size_t n) {
  static std::map<size_t, std::vector<pos::CatalogProduct>> cache;
  auto& c = cache[n];
  if (c.empty()) c = bench::generateCatalog(n, 20261215);
  return c;
}

const std::vector<std::string>& queries() {
  static auto q = bench::generateQueries(catalog(100000), 40, 7);
  return q;
}

void BM_IndexedSearch(benchmark::State& state) {
  const auto& products = catalog(static_cast<size_t>(state.range(0)));
  const auto& qs = queries();
  pos::CatalogSearchIndex index(products);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = index.search(qs[i++ % qs.size()], std::nullopt);
    found += r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["results/query"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IndexedSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What a cashier types most: three characters or more (a single letter
// matches most of a catalog and is dominated by ranking the whole list).
void BM_IndexedSearchTyped(benchmark::State& state) {
  const auto& products = catalog(static_cast<size_t>(state.range(0)));
  std::vector<std::string> qs;
  for (const auto& q : queries())
    if (trimText(q).size() >= 3) qs.push_back(q);
  pos::CatalogSearchIndex index(products);
  size_t i = 0;
  for (auto _ : state) {
    auto r = index.search(qs[i++ % qs.size()], std::nullopt);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_IndexedSearchTyped)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LiteralSearch(benchmark::State& state) {
  const auto& products = catalog(static_cast<size_t>(state.range(0)));
  const auto& qs = queries();
  SpanishCollator collator;
  size_t i = 0;
  for (auto _ : state) {
    auto r = bench::literalSearch(products, qs[i++ % qs.size()], std::nullopt, collator);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_LiteralSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(40);

// Paid once per catalog change (a stock-only change reuses it).
void BM_IndexBuild(benchmark::State& state) {
  const auto& products = catalog(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    pos::CatalogSearchIndex index(products);
    benchmark::DoNotOptimize(index.size());
  }
}
BENCHMARK(BM_IndexBuild)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
