// The memory the till keeps for a large catalog: a branch of N products in the
// server's own answer (the devserver's generated products, nested category
// objects included) loaded the way the till loads it (the answer parsed on the
// core thread, the list converted, the index built, the full save to the
// local copy on the database worker), each size in a fresh process. Printed:
// the resident memory once the load and the save are done, beside the goal;
// how much of it is live and how much is freed memory the allocator keeps;
// then the live bytes of each part (product list, the records' kept JSON,
// search index), measured one by one on the same answer. A breakdown, not a
// pass/fail.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_stats.h"
#include "catalog_generator.h"
#include "offline/offline_db.h"
#include "platform/large_memory.h"
#include "pos/branch_catalog.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "store.h"

using namespace tallix;

namespace {

const char* kBranch = "br-centro";

double statusMb(const char* field) { return static_cast<double>(bench::statusKb(field)) / 1024.0; }

// Live heap bytes: blocks in use in every arena, and large blocks mapped apart.
double liveMb() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The devserver's answer to /api/products for the branch: the generated
// products as its store lays them out.
std::string productsAnswer(size_t count) {
  static const std::vector<std::pair<std::string, std::string>> categories = {
      {"cat-snacks", "Snacks y dulces"}, {"cat-bebidas", "Bebidas"}, {"cat-lacteos", "Lácteos"},
      {"cat-abarrotes", "Abarrotes"},     {"cat-limpieza", "Limpieza"}};
  const auto branches = nlohmann::ordered_json::array({{{"id", kBranch}}});
  std::string text = "[";
  const size_t chunk = 10000;
  for (size_t first = 0; first < count; first += chunk) {
    const auto made = devserver::generateProducts(static_cast<int>(std::min(chunk, count - first)),
                                                  static_cast<int>(first) + 1, branches);
    for (const auto& g : made) {
      devserver::Product p;
      p.id = g.at("id").get<std::string>();
      p.name = g.at("name").get<std::string>();
      p.barcode = g.at("barcode").get<std::string>();
      p.salePrice = g.at("salePrice").get<double>();
      p.categoryId = g.at("categoryId").get<std::string>();
      for (const auto& [id, name] : categories)
        if (id == p.categoryId) p.categoryName = name;
      p.stock = g.at("stock").at(kBranch).get<double>();
      if (text.size() > 1) text += ',';
      text += p.toJson().dump();
    }
  }
  text += ']';
  return text;
}

Json categoriesAnswer() {
  return Json::array({{{"id", "cat-snacks"}, {"name", "Snacks y dulces"}},
                      {{"id", "cat-bebidas"}, {"name", "Bebidas"}},
                      {{"id", "cat-lacteos"}, {"name", "Lácteos"}},
                      {{"id", "cat-abarrotes"}, {"name", "Abarrotes"}},
                      {{"id", "cat-limpieza"}, {"name", "Limpieza"}}});
}

// The text of the answer, made on a thread of its own as the HTTP worker
// receives it.
std::string answerOnAnotherThread(size_t count) {
  std::string text;
  std::thread([&] { text = productsAnswer(count); }).join();
  return text;
}

void measure(size_t count, double goalMb) {
  const double rss0 = statusMb("VmRSS");
  bench::Stopwatch clock;
  std::string answer = answerOnAnotherThread(count);
  const double makeMs = clock.ms();
  const auto file = std::filesystem::temp_directory_path() / ("tallix-bench-memory-" + std::to_string(getpid()) + ".db");
  double loadMs = 0, trimMs = 0, rssLoaded = 0, liveLoaded = 0, rssReleased = 0, peak = 0;
  size_t listed = 0;
  {
    asio::io_context io;
    Worker dbWorker("db");
    auto prefs = core::Preferences::open("", dbWorker.executor());
    core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, false, nullptr, nullptr, nullptr}};
    offline::OfflineDb db(file, dbWorker.executor());
    pos::ApiGet api = [&](std::string path) -> Task<std::optional<Json>> {
      if (path.rfind("/api/categories", 0) == 0) co_return categoriesAnswer();
      // The text goes once parsed, as the API client's answer does.
      Json body = parseJsonOrThrow(answer);
      std::string().swap(answer);
      co_return body;
    };
    pos::BranchCatalog catalog(io.get_executor(), {api, pos::catalogStoreOf(db), log, [] { return true; }});
    clock = bench::Stopwatch();
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          auto task = catalog.loadCatalog(kBranch);
          co_await std::move(task);
        },
        asio::detached);
    io.run();  // the load, then the full save it starts
    loadMs = clock.ms();
    listed = catalog.products().size();
    rssLoaded = statusMb("VmRSS") - rss0;
    liveLoaded = liveMb();
    peak = statusMb("VmHWM") - rss0;
    bench::Stopwatch trim;
    malloc_trim(0);
    trimMs = trim.ms();
    rssReleased = statusMb("VmRSS") - rss0;
  }
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");

  // Part by part, on the same answer.
  double base = liveMb();
  answer = productsAnswer(count);
  std::vector<pos::CatalogProduct> products = pos::productsFromJson(parseJsonOrThrow(answer));
  std::string().swap(answer);
  const double listMb = liveMb() - base;
  base = liveMb();
  pos::CatalogSearchIndex index(products);
  const double indexMb = liveMb() - base;
  base = liveMb();
  for (auto& p : products) p.rest = pos::RecordRest();
  const double keptJsonMb = base - liveMb();

  const double n = static_cast<double>(count);
  std::printf("memory, %zu products (%zu listed): load and full save %.0f ms (answer made in %.0f ms)\n", count, listed,
              loadMs, makeMs);
  std::printf("  resident after the load            %8.1f MiB   (peak %.1f MiB)", rssLoaded, peak);
  if (goalMb > 0) std::printf("   goal < %.0f MiB", goalMb);
  std::printf("\n");
  std::printf("    live heap                        %8.1f MiB\n", liveLoaded);
  std::printf("    freed but still resident         %8.1f MiB   (what a malloc_trim now gives back, in %.0f ms)\n",
              rssLoaded - rssReleased, trimMs);
  std::printf("  live bytes per part:\n");
  std::printf("    product list                     %8.1f MiB  %6.0f B/product\n", listMb, listMb * 1048576.0 / n);
  std::printf("      of it the records' kept JSON   %8.1f MiB  %6.0f B/product\n", keptJsonMb,
              keptJsonMb * 1048576.0 / n);
  std::printf("    search index                     %8.1f MiB  %6.0f B/product (its own count %.1f MiB)\n", indexMb,
              indexMb * 1048576.0 / n, static_cast<double>(index.memoryBytes()) / 1048576.0);
  std::printf("  (the till holds more beside these: the view's catalog state, the bridge, the page's assets)\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // `make bench` passes Google Benchmark's flags; a size may be given instead.
  std::vector<std::pair<size_t, double>> sizes = {{100000, 150}, {1000000, 600}};
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') sizes = {{std::strtoul(argv[i], nullptr, 10), 0}};
  }
  bench::Stopwatch total;
  for (const auto& [count, goal] : sizes) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      measure(count, goal);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "bench_memory: the %zu run failed\n", count);
  }
  std::printf("bench_memory took %.1f s\n", total.ms() / 1000.0);
  return 0;
}
