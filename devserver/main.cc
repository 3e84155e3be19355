// tallix-devserver: the platform server stand-in for development, integration
// and end-to-end tests.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "api.h"
#include "credentials.h"
#include "http_server.h"
#include "store.h"

namespace tallix::devserver {
// The built-in seed JSON as raw bytes. main() builds a string from the pointer and this size, so
// the array needs no terminating zero.
extern const unsigned char kDemoSeed[];
extern const size_t kDemoSeedSize;
}  // namespace tallix::devserver

namespace {

using namespace tallix::devserver;

constexpr const char* kHelp = R"(tallix-devserver: the Tallix platform server stand-in (127.0.0.1 only).

Usage: tallix-devserver [options]
  --port N                 port to listen on (default 8787; 0 picks a free port)
  --db FILE                SQLite data file (default: in memory, gone at exit);
                           a new file is seeded with the demo minimarket
  --seed FILE              seed data instead of the built-in demo minimarket
  --products N             grow the catalog to N products with generated ones
  --min-desktop-version V  minDesktopVersion answered by the health check
  --anon-key KEY           Realtime key (default: random for this run)
  --no-realtime            stock-config answers enabled=false (the till polls)
  --release-key FILE       minisign secret key that signs the release feed
  --release-version V      version offered by the release feed (default @VERSION@)
  --release-file P=FILE    serve FILE as the installer of platform P
                           (windows-x86_64, linux-x86_64), signed as it is
  --tamper-release         serve modified installers with the original signatures
  --dev-controls           enable the fault-injection and inspection endpoints
  --help                   this text

Demo logins (demo data only; password "demo1234" for every account):
  duena            super_admin, no assigned branches
  admin            admin, no assigned branches
  admin.centro     admin, Sucursal Centro
  supervisor       supervisor with exact stock, Centro and Ñuñoa
  supervisora      supervisor without exact stock, Ñuñoa
  cajero           user, Sucursal Centro
  cajera           user, Centro and Ñuñoa
  cajero.nuevo     user without branches
  bodeguero        unknown role "warehouse"
E-mail works as login too (for example cajero@donpepe.cl).
Sucursal Centro has registers "Caja 1" and "Caja 2"; Sucursal Ñuñoa has none
("Sin caja"); Bodega Central is not a sale branch.
)";

// Ends the process with code 2, which tells a bad command line apart from code 1, the exit for
// failures while opening the store or serving. Being noreturn, it lets number() end its catch
// block without returning a value.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "tallix-devserver: " << problem << "\nTry --help.\n";
  std::exit(2);
}

// Reads in binary mode, because the same function loads key files, seed JSON and installers, and
// installer bytes must be served and signed exactly as they are on disk.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Accepts 0 to max inclusive. std::stoi stops at the first character that is not a digit, so "80x"
// gives 80 with used = 2 against a length of 3 and is refused. The throw lands in the catch below,
// so bad text, overflow and range errors end in the same message.
int number(const std::string& text, const char* flag, int max) {
  try {
    size_t used = 0;
    int value = std::stoi(text, &used);
    if (used != text.size() || value < 0 || value > max) throw std::out_of_range(flag);
    return value;
  } catch (const std::exception&) {
    usage(std::string("invalid value for ") + flag);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8787, products = 0;
  std::string dbPath = ":memory:", seedPath, releaseKeyPath;
  std::map<std::string, std::string> releaseFilePaths;
  ApiSettings settings;
  settings.releaseVersion = TALLIX_DEVSERVER_VERSION;
  // A fresh key is set before the options are read, so --anon-key simply overwrites it.
  settings.anonKey = newToken();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an
    // option: for "--port 9000" at i = 1 it returns argv[2], and the loop goes on at 3. It must
    // capture i by reference for this.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::string help = kHelp;
      // The placeholder is nine characters long. It has to stay in kHelp: without it find() gives
      // npos and replace() throws.
      help.replace(help.find("@VERSION@"), 9, TALLIX_DEVSERVER_VERSION);
      std::cout << help;
      return 0;
    } else if (arg == "--port") port = number(value(), "--port", 65535);
    else if (arg == "--db") dbPath = value();
    else if (arg == "--seed") seedPath = value();
    else if (arg == "--products") products = number(value(), "--products", 2000000);
    else if (arg == "--min-desktop-version") settings.minDesktopVersion = value();
    else if (arg == "--anon-key") settings.anonKey = value();
    else if (arg == "--no-realtime") settings.realtimeEnabled = false;
    else if (arg == "--release-key") releaseKeyPath = value();
    else if (arg == "--release-version") settings.releaseVersion = value();
    else if (arg == "--release-file") {
      std::string named = value();
      auto eq = named.find('=');
      // With no '=' eq is npos and substr() takes the whole text, so the check below can refuse
      // it. The split is at the first '=', so a path may contain more of them.
      std::string platform = named.substr(0, eq);
      if (eq == std::string::npos || (platform != "windows-x86_64" && platform != "linux-x86_64"))
        usage("--release-file needs windows-x86_64=FILE or linux-x86_64=FILE");
      // A platform named twice keeps the last path.
      releaseFilePaths[platform] = named.substr(eq + 1);
    } else if (arg == "--tamper-release") settings.tamperRelease = true;
    else if (arg == "--dev-controls") settings.devControls = true;
    else usage("unknown option " + arg);
  }
  if (settings.anonKey.empty()) usage("--anon-key must not be empty");
  if (!releaseKeyPath.empty()) settings.releaseSecretKey = readFile(releaseKeyPath);
  for (const auto& [platform, path] : releaseFilePaths) settings.releaseFiles[platform] = readFile(path);

  try {
    Store store(dbPath);
    if (!store.isSeeded()) {
      Json seed = tallix::parseJsonOrThrow(seedPath.empty() ? std::string(reinterpret_cast<const char*>(kDemoSeed), kDemoSeedSize)
                                           : readFile(seedPath));
      // --products is a total, not an addition: with 40 products in the seed, 100 asks for 60
      // generated ones, while 30 asks for none and leaves the 40 in place.
      int seeded = static_cast<int>(seed.at("products").size());
      store.seed(seed, products > seeded ? products - seeded : 0);
    } else if (products > 0) {
      std::cerr << "tallix-devserver: " << dbPath << " already holds data; --products is ignored\n";
    }

    boost::asio::io_context io;
    // Api needs a way to broadcast and HttpServer needs the Api, so the callback goes through this
    // pointer, which is filled in once the server exists. A broadcast before that is dropped.
    HttpServer* serverPtr = nullptr;
    Api api(store, settings, [&](const std::string& channel, const Json& payload) {
      if (serverPtr) serverPtr->broadcast(channel, payload);
    });
    HttpServer server(io, api, settings.anonKey, settings.devControls);
    serverPtr = &server;
    // Listening comes first because port 0 is only resolved here. The base URL needs the bound
    // port, and it must be set before start() lets requests in.
    unsigned short bound = server.listen(static_cast<unsigned short>(port));
    api.setPublicBaseUrl("http://127.0.0.1:" + std::to_string(bound));
    server.start();
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // io.stop() makes io.run() below return, so main() leaves the try block normally and the
    // server, the Api and the store are destroyed in that order.
    signals.async_wait([&](const boost::system::error_code&, int) {
      server.stop();
      io.stop();
    });
    // std::endl flushes, so a process reading this output through a pipe learns the port before
    // io.run() blocks.
    std::cout << "tallix-devserver listening on http://127.0.0.1:" << bound << std::endl;
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "tallix-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
