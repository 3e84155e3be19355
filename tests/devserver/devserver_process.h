#pragma once
// Starts a real tallix-devserver on a free loopback port for integration
// tests, with a small synchronous HTTP client to talk to it.
//
//   tallix::testing::DevServerProcess server;          // --port 0 --dev-controls
//   std::string token = server.signIn("cajero");        // login + select-branch
//   auto res = server.request("GET", "/api/auth/me", "", token);
//   server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"dropAfterCommit", true}, {"count", 1}});
//
// Link tallix_devserver_harness; it builds the devserver binary first.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallix::testing {

inline constexpr const char* kDemoPassword = "demo1234";

struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  nlohmann::ordered_json json() const;
  std::string header(std::string_view name) const;  // "" when absent
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection to 127.0.0.1:port. Throws
// std::runtime_error when the connection ends without an answer (a dropped
// connection). Blocks while the server holds the answer back (noAnswer).
HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body = "", const HeaderList& headers = {});

class DevServerProcess {
 public:
  // Always started with --port 0 --dev-controls; extraArgs are added after.
  // The request log goes to logFile when one is named.
  explicit DevServerProcess(std::vector<std::string> extraArgs = {}, std::string logFile = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  unsigned short port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // token, when given, goes in "Authorization: Bearer <token>".
  HttpResult request(const std::string& method, const std::string& target, const std::string& body = "",
                     const std::string& token = "", const HeaderList& headers = {}) const;
  HttpResult post(const std::string& target, const nlohmann::ordered_json& body, const std::string& token = "") const {
    return request("POST", target, body.dump(), token);
  }

  // Logs in and selects the branch; answers the branch-scoped token.
  std::string signIn(const std::string& login, const std::string& branchId = "br-centro",
                     const std::string& password = kDemoPassword) const;

  // Dev controls (see devserver/README.md). addFault answers the rule's id.
  int64_t addFault(const nlohmann::ordered_json& rule) const;
  void clearFaults() const;
  // GET /__dev/<view>, e.g. devView("sales?clientSaleId=x"), devView("stock?branchId=br-centro").
  nlohmann::ordered_json devView(const std::string& view) const;
  // Stock of one product in a branch, as the server holds it.
  double stockOf(const std::string& branchId, const std::string& productId) const;

  void stop();

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace tallix::testing
