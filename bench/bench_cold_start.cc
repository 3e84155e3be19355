// Opening the sale screen with a cached catalog of 100 000 products, each run
// in a fresh process: how long until a code scanned at the first moment is
// answered (the screen is usable: the scan adds the product while the rest of
// the copy arrives) and until the whole copy is on screen (typed search over
// all of it), both from the opening and from the process launch (the
// executable loaded, the database opened; no window drawn), the longest
// stretch the core thread is busy meanwhile, and the memory the catalog keeps
// (steady) and needs on the way (peak). The reference is the former path: the copy read whole as one
// JSON value, converted and indexed on the core thread.
// Then `tallix-pos --version`: its wall time and the shared libraries it
// loads, beside those of the desktop executable.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bench_stats.h"
#include "services/api_error.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/offline_db.h"
#include "pos/branch_catalog.h"
#include "search_catalog_gen.h"

extern char** environ;

using namespace tallix;

namespace {

constexpr size_t kProducts = 100000;
constexpr int kRuns = 5;
const char* kBranch = "b1";


// Large blocks (the index's arrays, the row vector) are mapped apart from
// the arena: both count.
size_t heapBytes() {
  malloc_trim(0);
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Figures {
  double usableMs = 0, scanMs = 0, stallMs = 0;
  double launchUsableMs = 0, launchScanMs = 0;  // from the process launch
  bool scanFound = false;
  double catalogBytes = 0, indexBytes = 0;  // per product, steady
  double steadyMb = 0, peakMb = 0;          // resident, above the empty process
};

// One opening in this process: "ours" or "reference".
// Milliseconds on the system-wide monotonic clock, comparable between processes.
double monotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Figures openOnce(const std::filesystem::path& file, bool ours, const std::string& code) {
  Figures f;
  const long rss0 = bench::statusKb("VmRSS");
  const size_t heap0 = heapBytes();
  asio::io_context io;
  size_t indexBytes = 0, productCount = 0;
  {
    Worker dbWorker("db");
    auto prefs = core::Preferences::open("", dbWorker.executor());
    core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, false, nullptr, nullptr, nullptr}};
    auto db = std::make_unique<offline::OfflineDb>(file, dbWorker.executor());
    pos::ApiGet offline = [](std::string) -> Task<std::optional<Json>> {
      throw core::ApiError("No se pudo conectar con el servidor", 0);
      co_return std::nullopt;
    };
    pos::BranchCatalog catalog(io.get_executor(),
                               {offline, pos::catalogStoreOf(*db), log, [] { return false; }});
    bench::Stopwatch clock;
    bool loaded = false, scanned = false;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          if (ours) {
            auto task = catalog.loadCopy(kBranch);
            co_await std::move(task);
          } else {
            auto task = db->loadBranchCatalog(kBranch);
            auto copy = co_await std::move(task);
            catalog.showCopy(kBranch, pos::productsFromJson(copy->value("products", Json::array())),
                             pos::categoriesFromJson(copy->value("categories", Json::array())));
          }
          f.usableMs = clock.ms();
          f.launchUsableMs = monotonicMs();
          loaded = true;
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          auto task = catalog.resolveScannedCode(code);
          auto outcome = co_await std::move(task);
          f.scanMs = clock.ms();
          f.launchScanMs = monotonicMs();
          f.scanFound = outcome.product.has_value();
          scanned = true;
        },
        asio::detached);
    // A tick every 2 ms: how late it comes is how long the thread was busy.
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          asio::steady_timer timer(io);
          while (!loaded || !scanned) {
            auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            timer.expires_at(due);
            co_await timer.async_wait(asio::use_awaitable);
            f.stallMs = std::max(f.stallMs,
                                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
          }
        },
        asio::detached);
    io.run();
    productCount = catalog.products().size();
    indexBytes = catalog.indexBytes();
    db.reset();  // its page cache is not the catalog's
    const size_t heap1 = heapBytes();
    const double total = static_cast<double>(heap1 - heap0) / static_cast<double>(productCount);
    f.indexBytes = static_cast<double>(indexBytes) / static_cast<double>(productCount);
    f.catalogBytes = total - f.indexBytes;
    f.steadyMb = static_cast<double>(bench::statusKb("VmRSS") - rss0) / 1024.0;
    f.peakMb = static_cast<double>(bench::statusKb("VmHWM") - rss0) / 1024.0;
  }
  return f;
}

int childMain(const std::string& mode, const std::filesystem::path& file, const std::string& code, double launchedAt) {
  // One arena: mallinfo2 counts the main arena only, and the rows are parsed
  // and indexed on other threads.
  mallopt(M_ARENA_MAX, 1);
  auto f = openOnce(file, mode == "ours", code);
  std::printf("%.3f %.3f %.3f %d %.1f %.1f %.1f %.1f %.3f %.3f\n", f.usableMs, f.scanMs, f.stallMs, f.scanFound ? 1 : 0,
              f.catalogBytes, f.indexBytes, f.steadyMb, f.peakMb, f.launchUsableMs - launchedAt, f.launchScanMs - launchedAt);
  return 0;
}

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string runCapture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<Figures> runChildren(const std::filesystem::path& file, const char* mode, const std::string& code) {
  std::vector<Figures> out;
  for (int i = 0; i < kRuns; ++i) {
    char launchedAt[64];
    std::snprintf(launchedAt, sizeof launchedAt, "%.3f", monotonicMs());
    auto line = runCapture(selfPath() + " --open " + mode + " " + file.string() + " " + code + " " + launchedAt);
    Figures f;
    int found = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %d %lf %lf %lf %lf %lf %lf", &f.usableMs, &f.scanMs, &f.stallMs, &found,
                    &f.catalogBytes, &f.indexBytes, &f.steadyMb, &f.peakMb, &f.launchUsableMs, &f.launchScanMs) != 10) {
      std::fprintf(stderr, "bench_cold_start: a run failed: %s\n", line.c_str());
      continue;
    }
    f.scanFound = found != 0;
    out.push_back(f);
  }
  return out;
}

template <class Get>
bench::Samples samplesOf(const std::vector<Figures>& runs, Get get) {
  bench::Samples s;
  for (const auto& r : runs) s.add(get(r));
  return s;
}

void memoryLine(const std::string& figure, double ours, double reference, const char* unit, const std::string& goal) {
  std::printf("%-58s ours %9.1f %s | reference %9.1f %s | ratio %5.2fx | goal: %s\n", figure.c_str(), ours, unit,
              reference, unit, reference / std::max(ours, 1e-9), goal.c_str());
  std::fflush(stdout);
}

double timeSpawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  bench::Stopwatch clock;
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return clock.ms();
}

size_t librariesOf(const std::string& program) {
  auto out = runCapture("LD_TRACE_LOADED_OBJECTS=1 " + program);
  size_t n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

void versionFigures() {
#ifdef TALLIX_POS_PATH
  const std::string till = TALLIX_POS_PATH;
  const std::string desktop = std::filesystem::path(till).parent_path() / "tallix-pos-desktop";
  if (!std::filesystem::exists(till)) return bench::note("tallix-pos not built: no --version figures");
  bench::Samples version;
  for (int i = 0; i < 30; ++i) version.add(timeSpawn(till, {"--version"}));
  // The reference: the loader mapping the desktop stack alone, nothing run.
  bench::Samples desktopLoad;
  for (int i = 0; i < 30; ++i) {
    setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    desktopLoad.add(timeSpawn(desktop, {}));
    unsetenv("LD_TRACE_LOADED_OBJECTS");
  }
  bench::report("tallix-pos --version, wall (ref: mapping the desktop stack)", version, &desktopLoad,
                "well under the former 300 ms");
  std::printf("%-58s ours %9zu     | desktop executable %5zu           | goal: no GTK/WebKit\n",
              "shared libraries loaded by tallix-pos", librariesOf(till), librariesOf(desktop));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--open") return childMain(argv[2], argv[3], argv[4], std::atof(argv[5]));

  auto dir = std::filesystem::temp_directory_path() / (std::string("tallix-bench-cold-").append(std::to_string(getpid())));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / offline::kOfflineDbFileName;
  // The last product with a code: read last, so a scan at once waits the longest.
  std::string code;
  {
    asio::io_context io;
    Worker worker("db");
    offline::OfflineDb db(file, worker.executor());
    Json products = Json::array();
    for (const auto& p : bench::generateCatalog(kProducts, 11)) {
      products.push_back(p.toJson());
      if (p.barcode) code = *p.barcode;
    }
    Json categories = Json::array();
    for (int c = 0; c < 8; ++c) categories.push_back({{"id", std::string("c").append(std::to_string(c))},
                            {"name", std::string("Categoría ").append(std::to_string(c))}});
    std::exception_ptr error;
    asio::co_spawn(io, db.saveBranchCatalog(kBranch, std::move(products), std::move(categories)),
                   [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
  }
  bench::note("cached catalog of " + std::to_string(kProducts) + " products, " + std::to_string(kRuns) +
              " fresh processes each (the file in the page cache)");
  auto ours = runChildren(file, "ours", code);
  auto reference = runChildren(file, "reference", code);
  std::filesystem::remove_all(dir);
  if (ours.empty() || reference.empty()) return 1;

  // Usable: a code scanned at once is answered. Ours reads it by key while
  // the copy arrives; the former path can answer it once the whole copy is
  // in (its own early scan finds an empty list), so that is its figure.
  auto launchScan = samplesOf(ours, [](const Figures& f) { return f.launchScanMs; });
  auto launchUsable = samplesOf(ours, [](const Figures& f) { return f.launchUsableMs; });
  auto launchUsableRef = samplesOf(reference, [](const Figures& f) { return f.launchUsableMs; });
  bench::report("cold start: usable (scan answered), from launch", launchScan, &launchUsableRef, "< 1000 ms");
  bench::report("cold start: whole copy on screen, from launch", launchUsable, &launchUsableRef,
                "in the background; < 1000 ms");
  auto usable = samplesOf(ours, [](const Figures& f) { return f.usableMs; });
  auto usableRef = samplesOf(reference, [](const Figures& f) { return f.usableMs; });
  bench::report("cold start: copy on screen, 100k (ref: whole, core thread)", usable, &usableRef, "< 1000 ms");
  auto stall = samplesOf(ours, [](const Figures& f) { return f.stallMs; });
  auto stallRef = samplesOf(reference, [](const Figures& f) { return f.stallMs; });
  bench::report("cold start: longest core-thread stall meanwhile", stall, &stallRef, "screen usable throughout");
  auto scan = samplesOf(ours, [](const Figures& f) { return f.scanMs; });
  bench::report("cold start: code scanned at once, answered", scan, nullptr, "found, not \"no encontrado\"");
  size_t found = 0, foundRef = 0;
  for (const auto& f : ours) found += f.scanFound;
  for (const auto& f : reference) foundRef += f.scanFound;
  std::printf("%-58s ours %zu/%zu | reference %zu/%zu | goal: all\n", "cold start: that scan found the product", found,
              ours.size(), foundRef, reference.size());

  auto median = [](const std::vector<Figures>& runs, double Figures::*field) {
    return samplesOf(runs, [field](const Figures& f) { return f.*field; }).p50();
  };
  memoryLine("steady catalog heap per product (index apart)", median(ours, &Figures::catalogBytes),
             median(reference, &Figures::catalogBytes), "B ", "< 300 B");
  memoryLine("steady index heap per product", median(ours, &Figures::indexBytes), median(reference, &Figures::indexBytes),
             "B ", "linear, stated");
  memoryLine("steady resident memory, catalog + index", median(ours, &Figures::steadyMb),
             median(reference, &Figures::steadyMb), "MB", "");
  memoryLine("peak resident memory while opening", median(ours, &Figures::peakMb), median(reference, &Figures::peakMb),
             "MB", "<= 2x steady");
  std::printf("%-58s ours %9.2fx  | reference %9.2fx  | goal: <= 2x\n", "peak over steady",
              median(ours, &Figures::peakMb) / std::max(median(ours, &Figures::steadyMb), 1e-9),
              median(reference, &Figures::peakMb) / std::max(median(reference, &Figures::steadyMb), 1e-9));
  std::fflush(stdout);

  versionFigures();
  return 0;
}
