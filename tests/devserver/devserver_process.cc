/*
 * Forks a devserver binary, learns its port from its standard output and talks to it with blocking
 * HTTP requests over loopback. The constructor returns once the port is known, and stop() ends the
 * child and reaps it. The helpers go through request() to httpRequest(), which opens a new
 * connection per call, so calls share only the port. request() leaves the status to the caller,
 * while signIn, addFault and devView throw on an unexpected one.
 */
#include "devserver/devserver_process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tallix::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

nlohmann::ordered_json HttpResult::json() const { return nlohmann::ordered_json::parse(body); }

// httpRequest stores header names in lower case, so lowering the wanted name here makes the lookup
// ignore case: "Content-Type" finds "content-type".
std::string HttpResult::header(std::string_view name) const {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body, const HeaderList& headers) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set("X-Tallix-Client", "desktop");
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  // set() replaces, so a caller's header wins over the defaults above, and a name given twice
  // keeps its last value.
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Derives Content-Length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  req.keep_alive(false);
  // The server may answer (413) before taking the whole body; read the answer anyway.
  beast::error_code writeError;
  http::write(socket, req, writeError);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 64 MiB, above Beast's default limit; a larger answer ends in a read error and throws below.
  parser.body_limit(64u << 20);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (ec) {
    throw std::runtime_error("no answer from the devserver: " + ec.message() +
                             (writeError ? " (sending: " + writeError.message() + ")" : ""));
  }
  auto res = parser.release();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  // A header sent more than once keeps only its last value, because each assignment overwrites the
  // one before.
  for (const auto& field : res) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    out.headers[name] = std::string(field.value());
  }
  return out;
}

// If the child dies before naming its port, the loop below calls stop() itself: a destructor does
// not run for an object whose constructor throws.
DevServerProcess::DevServerProcess(std::vector<std::string> extraArgs, std::string logFile) {
  std::vector<std::string> args{TALLIX_DEVSERVER_PATH, "--port", "0", "--dev-controls"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Never outlive the test, even when it crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may die between fork and prctl, and then no death signal would ever come; a
    // changed parent pid shows that case.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Without a log file, stderr is dropped unless TALLIX_DEVSERVER_LOG is set, when the child
    // keeps the test's own stderr.
    if (!logFile.empty()) {
      int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDERR_FILENO);
    } else if (!getenv("TALLIX_DEVSERVER_LOG")) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // While the parent held a write end, read() below would never see end of file after the child's
  // death.
  close(out[1]);
  stdoutFd_ = out[0];
  // The first line names the port; end of output before it means the server died.
  std::string line;
  char c;
  // Earlier output lines stay in the same string. The search comes first, so back() is not called
  // while the string is empty.
  while (line.find("listening on") == std::string::npos || line.back() != '\n') {
    ssize_t n = read(stdoutFd_, &c, 1);
    if (n <= 0) {
      stop();
      throw std::runtime_error("tallix-devserver did not start: " + line);
    }
    line.push_back(c);
  }
  // The last colon precedes the port: text ending in ":40123" and a newline gives 40123, as stoi
  // stops at the newline.
  auto colon = line.rfind(':');
  port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

DevServerProcess::~DevServerProcess() { stop(); }

// Can be called again, since both members go back to -1. It waits without a time limit for the
// child to exit.
void DevServerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) {
    close(stdoutFd_);
    stdoutFd_ = -1;
  }
}

HttpResult DevServerProcess::request(const std::string& method, const std::string& target, const std::string& body,
                                     const std::string& token, const HeaderList& headers) const {
  HeaderList all = headers;
  // Added last, so the token wins over an Authorization entry in headers.
  if (!token.empty()) all.push_back({"Authorization", "Bearer " + token});
  return httpRequest(port_, method, target, body, all);
}

std::string DevServerProcess::signIn(const std::string& login, const std::string& branchId,
                                     const std::string& password) const {
  auto res = post("/api/auth/login", {{"login", login}, {"password", password}});
  if (res.status != 200) throw std::runtime_error("login failed: " + res.body);
  // The login token serves only to select the branch; the token from this second answer is the one
  // returned.
  auto selected = post("/api/auth/select-branch", {{"branchId", branchId}}, res.json().at("token").get<std::string>());
  if (selected.status != 200) throw std::runtime_error("select-branch failed: " + selected.body);
  return selected.json().at("token").get<std::string>();
}

int64_t DevServerProcess::addFault(const nlohmann::ordered_json& rule) const {
  auto res = post("/__dev/faults", rule);
  if (res.status != 201) throw std::runtime_error("fault refused: " + res.body);
  return res.json().at("id").get<int64_t>();
}

void DevServerProcess::clearFaults() const { request("DELETE", "/__dev/faults"); }

nlohmann::ordered_json DevServerProcess::devView(const std::string& view) const {
  auto res = request("GET", "/__dev/" + view);
  if (res.status != 200) throw std::runtime_error("dev view failed: " + res.body);
  return res.json();
}

// at() throws for a product the view does not list, so a mistyped id fails instead of reading as
// no stock.
double DevServerProcess::stockOf(const std::string& branchId, const std::string& productId) const {
  return devView("stock?branchId=" + branchId).at("stock").at(productId).get<double>();
}

}  // namespace tallix::testing
