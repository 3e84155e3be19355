#pragma once
// Browser mode: the built-in assets and the bridge served to an ordinary
// browser over HTTP and one WebSocket, on 127.0.0.1 only. A random secret of
// this run is required on the page's address and on the WebSocket upgrade, and
// the WebSocket refuses any Origin other than the server's own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/bridge.h"

namespace tallix::shell {

class BrowserHost {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::string secret;      // empty: a random one (tests may fix it)
    // Anyone on the machine may connect without the secret: page loads are
    // limited in number, and one that sends nothing for this long is closed.
    // The bridge socket, which needs the secret, is not limited.
    std::size_t maxConnections = 64;
    std::chrono::milliseconds idleTimeout{30000};
  };

  // Binds the listening socket at once; throws when it cannot.
  BrowserHost(bridge::Bridge& bridge, Options options);
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // http://127.0.0.1:<port>
  std::string url() const;     // the page to open, with the secret
  const std::string& secret() const;

  // Serves on the calling thread until stop() or SIGINT/SIGTERM; prints url()
  // on stdout first. Returns the exit status.
  int run();
  // Any thread.
  void stop(int exitCode = 0);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Hex text of 32 random bytes from the OS generator.
std::string makeSecret();
// Constant-time equality of two texts (a length difference is not hidden).
bool secretMatches(const std::string& expected, std::string_view given);
// The value of one key of a request target's query ("" when absent).
std::string queryValue(std::string_view target, std::string_view key);

}  // namespace tallix::shell
