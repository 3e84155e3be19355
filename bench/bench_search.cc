// Catalog search at shop scale: every keystroke class timed on the precomputed
// index (first screen of rows plus the hit count) beside the literal method,
// on generated catalogs of 10k, 100k and 1M products. Both methods are first
// checked to give the same ordered results on the same data (at 1M on a few
// sampled queries: the literal method takes seconds for each).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// Processor time of this thread: what a query costs whatever else the machine runs.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string loadAverage() {
  double one = 0;
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f && std::fscanf(f, "%lf", &one) != 1) one = -1;
  if (f) std::fclose(f);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", one);
  return text;
}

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

// The queries the literal method runs on: all of them, or `perClass` spread
// evenly over the class when it takes seconds per query.
std::vector<std::string> sampled(const std::vector<std::string>& queries, size_t perClass) {
  if (queries.size() <= perClass) return queries;
  std::vector<std::string> out;
  for (size_t k = 0; k < perClass; ++k) out.push_back(queries[k * queries.size() / perClass]);
  return out;
}

bool sameResults(const pos::CatalogSearchIndex& index, const std::string& q, const std::vector<size_t>& expected) {
  auto page = index.searchPage(q, std::nullopt, 0, kShown);
  std::vector<size_t> head(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(kShown, expected.size())));
  if (index.search(q, std::nullopt) != expected || page.total != expected.size() || page.rows != head) {
    std::printf("MISMATCH on [%s]\n", q.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {10000, 100000, 1000000};
  // Sizes may be named on the command line, and --quick leaves the literal
  // method out (other arguments are ignored).
  std::vector<size_t> asked;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") quick = true;
    if (std::atol(argv[i]) > 0) asked.push_back(static_cast<size_t>(std::atol(argv[i])));
  }
  if (!asked.empty()) sizes = asked;
  SpanishCollator collator;
  bool ok = true;
  for (size_t n : sizes) {
    auto products = bench::generateCatalog(n, 20261215);
    const std::string at = " @" + std::to_string(n / 1000) + "k";
    Stopwatch build;
    pos::CatalogSearchIndex index(products);
    const double buildMs = build.ms();
    std::printf("== catalog of %zu products: index built in %.0f ms, %.1f B/product (load average %s)\n", n, buildMs,
                static_cast<double>(index.memoryBytes()) / static_cast<double>(n), loadAverage().c_str());

    auto classes = queryClasses(products);
    // The literal method first, on each query it runs: timed as the reference
    // and checked to give the indexed search's ordered results. At 1M it
    // takes seconds a query, so only a few sampled queries per class.
    const size_t perClass = quick ? 0 : n >= 1000000 ? 2 : SIZE_MAX;
    if (quick) bench::note("   --quick: no literal method, results not checked");
    else if (perClass != SIZE_MAX)
      bench::note("   reference at this size: " + std::to_string(perClass) +
                  " sampled queries per class (the literal method takes seconds per query)");
    std::vector<Samples> references(classes.size());
    size_t checked = 0;
    bool same = true;
    for (size_t c = 0; c < classes.size(); ++c) {
      for (int r = 0; r < (n <= 10000 ? 2 : 1); ++r)
        for (const auto& q : sampled(classes[c].queries, perClass)) {
          Stopwatch t;
          auto all = bench::literalSearch(products, q, std::nullopt, collator);
          references[c].add(t.ms());
          if (r == 0) {
            ++checked;
            same = sameResults(index, q, all) && same;
          }
        }
    }
    ok = ok && same;
    std::printf("   results identical to the literal method on %zu queries: %s\n", checked, same ? "yes" : "NO");

    const std::string goal = n >= 1000000 ? "p99 < 10 ms" : (n >= 100000 ? "p99 < 5 ms" : "-");
    for (size_t c = 0; c < classes.size(); ++c) {
      Samples ours, cpu;
      std::map<std::string, Samples> perQuery;
      const int rounds = n >= 1000000 ? 10 : 30;
      for (int r = 0; r < rounds; ++r)
        for (const auto& q : classes[c].queries) {
          const double cpuBefore = cpuMs();
          Stopwatch t;
          auto page = index.searchPage(q, std::nullopt, 0, kShown);
          ours.add(t.ms());
          cpu.add(cpuMs() - cpuBefore);
          perQuery[q].add(cpu.ms.back());
          if (page.total == SIZE_MAX) std::abort();
        }
      bench::report("search, " + classes[c].name + at, ours, &references[c], goal);
      // Processor time apart from the wall clock (a loaded machine stretches
      // the latter), and the query that costs most, where the tail comes from.
      auto slowest = std::max_element(perQuery.begin(), perQuery.end(),
                                      [](const auto& a, const auto& b) { return a.second.p50() < b.second.p50(); });
      char line[200];
      std::snprintf(line, sizeof line, "   processor time p50 %.3f ms p99 %.3f ms; costliest query [%s]: p50 %.3f ms, %zu hits",
                    cpu.p50(), cpu.p99(), slowest->first.c_str(), slowest->second.p50(),
                    index.searchPage(slowest->first, std::nullopt, 0, 0).total);
      bench::note(line);
      // TALLIX_BENCH_PERQUERY=1: the twelve costliest queries, to see what the tail is made of.
      if (std::getenv("TALLIX_BENCH_PERQUERY")) {
        std::vector<std::pair<double, std::string>> all;
        for (auto& [q, s] : perQuery) all.push_back({s.p50(), q});
        std::sort(all.rbegin(), all.rend());
        for (size_t k = 0; k < std::min<size_t>(12, all.size()); ++k)
          std::printf("      %8.3f ms [%s] %zu hits\n", all[k].first, all[k].second.c_str(), index.searchPage(all[k].second, std::nullopt, 0, 0).total);
      }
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
