// The API client against a real HTTP server on loopback.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "services/api_client.h"
#include "services/api_client_env.h"
#include "services/answer_limits.h"
#include "runtime/http_client.h"
#include "support/json_nesting.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using tallix::testing::TestLoop;

// A copy of one request, given to the handler and kept for the test to inspect. If a header comes
// twice, the later value stays.
struct Seen {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Handlers fill this by position, as in {200, "", {}, true} for a reply that hangs, so the order
// of the fields matters.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;  // read the request, never answer
};

// One request per connection, answered on its own thread.
class LoopbackServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
  // body runs, so a client may connect before the first accept. The thread starts in the body
  // because acceptLoop uses members declared after thread_, which are not yet built in the
  // initializer list.
  explicit LoopbackServer(std::function<Reply(const Seen&)> handler)
      : handler_(std::move(handler)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackServer() {
    // Set before the wake-up connection, so that the accept it releases sees the flag and returns
    // instead of serving that connection.
    stopping_ = true;
    boost::system::error_code ec;
    {
      // Wake the acceptor with a connection of our own.
      tcp::socket s(io_);
      s.connect(acceptor_.local_endpoint(), ec);
    }
    // The accept thread is the one that adds sockets and workers. Once it is joined both lists are
    // final, and the workers can be joined without the lock.
    thread_.join();
    {
      std::lock_guard lock(m_);
      for (auto& s : open_) s->close(ec);
    }
    for (auto& t : workers_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Returns a copy made under the lock, so a test can go through it while workers record more
  // requests.
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*sock, ec);
      if (stopping_ || ec) return;
      std::lock_guard lock(m_);
      open_.push_back(sock);
      // The lambda holds its own share of the socket, which keeps it alive while serve uses it by
      // reference. The copy in open_ keeps a hanging connection open until the destructor.
      workers_.emplace_back([this, sock] { serve(*sock); });
    }
  }
  void serve(tcp::socket& sock) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(sock, buf, req, ec);
    // Also the way out for a client that connects and leaves without a full request; such a
    // connection is not recorded.
    if (ec) return;
    Seen s{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
    for (const auto& f : req) {
      std::string name(f.name_string());
      // The cast to unsigned char matters because tolower is undefined for negative values, which
      // a plain char may hold.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers[name] = std::string(f.value());
    }
    {
      // Recorded before the handler runs and before anything is written. A client that has its
      // answer therefore finds the request in seen(), and so does a test waiting on a reply that
      // hangs.
      std::lock_guard lock(m_);
      seen_.push_back(s);
    }
    // Runs on the worker thread and outside the lock, so whatever a handler captures must be fit
    // for use from there.
    Reply r = handler_(s);
    if (r.hang) return;  // closed by the destructor
    http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
    for (const auto& [k, v] : r.headers) res.set(k, v);
    res.body() = r.body;
    // Derives the content length from the body, so it has to follow the body assignment.
    res.prepare_payload();
    // Errors go into ec because the client may have given up already; an exception leaving this
    // thread would end the whole test program.
    http::write(sock, res, ec);
    sock.shutdown(tcp::socket::shutdown_both, ec);
  }

  std::function<Reply(const Seen&)> handler_;
  // Comes before the acceptor and the sockets, which are built on it and must be destroyed before
  // it.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  // Guards open_, workers_ and seen_ while the threads run.
  std::mutex m_;
  std::vector<std::shared_ptr<tcp::socket>> open_;
  std::vector<std::thread> workers_;
  std::vector<Seen> seen_;
};

// Gets a free port from the system and closes it again, which leaves an address where nothing
// listens and a connection is refused. The port is read before closing, since a closed acceptor
// has no endpoint to ask.
std::string refusedUrl() {
  boost::asio::io_context io;
  tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

// Adds a client factory and failure helpers to the shared environment. The clients it makes hold
// references to its members, so it must outlive them.
struct Fixture : ApiClientEnv {
  std::vector<Json> nativeCalls;

  // The base is passed twice, as the configured and as the production address, so a fallback from
  // one to the other still reaches the test server. A desktop client without a native function
  // gets one that records the request and answers 200; outside the shell none is supplied.
  ApiClient make(const std::string& base, bool desktop = false,
                 std::function<Task<Json>(Json)> native = nullptr) {
    if (desktop && !native)
      native = [this](Json req) -> Task<Json> {
        nativeCalls.push_back(req);
        co_return Json{{"status", 200}, {"statusText", "OK"}, {"url", req["url"]},
                       {"headers", {{"x-from", "native"}}}, {"body", R"({"via":"native"})"}};
      };
    ApiClient::Deps d{http, *prefs, log, tokens, desktop, std::move(native), base, base, "tallix-pos.vercel.app",
                      std::chrono::milliseconds(60000)};
    return ApiClient(std::move(d));
  }
  std::vector<std::string> logLines() {
    // One string per entry, such as "error api /api/text → 409: Stock insuficiente".
    std::vector<std::string> out;
    for (const auto& e : log.entries()) out.push_back(e.level + " " + e.category + " " + e.message);
    return out;
  }
  // Runs the call to its end and hands back its ApiError. Success is reported as a test failure
  // and gives status -1, so the caller's own status check fails as well. Other exceptions pass
  // through to the test.
  ApiError failure(ApiClient& api, const std::string& path, ApiOptions o = {}) {
    try {
      loop.run(api.apiSend(path, std::move(o)));
    } catch (const ApiError& e) {
      return e;
    }
    ADD_FAILURE() << "no ApiError for " << path;
    return ApiError("", -1);
  }
  // The ApiError a finished call failed with.
  static ApiError failureOf(const std::exception_ptr& error) {
    try {
      // A null pointer means that the call succeeded. Nothing is thrown then, and the end of the
      // function reports it, just as it does for an exception of another type.
      if (error) std::rethrow_exception(error);
    } catch (const ApiError& e) {
      return e;
    } catch (...) {
    }
    ADD_FAILURE() << "the call did not fail with an ApiError";
    return ApiError("", -1);
  }
};

TEST(ApiClient, HeadersAddressAndBodyParsing) {
  LoopbackServer server([](const Seen& s) -> Reply {
    if (s.target == "/api/empty") return {204, "", {}};
    if (s.target == "/api/blank") return {200, "", {}};
    return {201, R"({"ok":true,"n":[1,2]})", {{"X-Tallix-Idempotent-Replay", "1"}}};
  });
  Fixture f;
  // The trailing slash must not double up with the path: the server has to see /api/sales?x=1,
  // with a single slash in front.
  auto api = f.make(server.url() + "/");
  f.loop.run(f.tokens.saveToken("tok-123"));

  ApiOptions post;
  post.method = "POST";
  post.body = R"({"a":1})";
  // The first header clashes with one the client sets itself and must lose, arriving as "desktop".
  // The second does not clash and passes through.
  post.headers = {{"x-tallix-client", "web"}, {"X-Extra", "e"}};
  auto r = f.loop.run(api.apiSend("/api/sales?x=1", post));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.data, Json::parse(R"({"ok":true,"n":[1,2]})"));
  EXPECT_EQ(r.header("x-tallix-idempotent-replay"), "1");

  ApiOptions typed;
  typed.method = "PUT";
  typed.body = "x";
  // Given in lower case to show that the default application/json gives way however the caller
  // spells the name.
  typed.headers = {{"content-type", "text/plain"}};
  f.loop.run(api.apiSend("/api/typed", typed));

  EXPECT_EQ(f.loop.run(api.apiRequest("/api/empty")), std::nullopt);
  EXPECT_EQ(f.loop.run(api.apiSend("/api/blank")).status, 200);
  EXPECT_EQ(f.loop.run(api.apiRequest("/api/blank")), std::nullopt);

  // The calls ran one after another, so the indexes follow their order: 0 is the sale, 1 the typed
  // request, 2 the empty one.
  auto seen = server.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/sales?x=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].headers["x-tallix-client"], "desktop");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok-123");
  EXPECT_EQ(seen[0].headers["x-extra"], "e");
  EXPECT_EQ(seen[1].headers["content-type"], "text/plain");
  EXPECT_EQ(seen[2].headers.count("content-type"), 0u);  // no body, no content type

  // The same client goes on without the header, so the token has to be looked up for each request
  // rather than kept from construction.
  f.tokens.clearToken();
  f.loop.run(api.apiSend("/api/blank"));
  EXPECT_EQ(server.seen().back().headers.count("authorization"), 0u);
  EXPECT_TRUE(f.logLines().empty());
}

// Covers how the message is chosen. A string in the error field is used as it is; with the number
// 42 there, or with a page that is not JSON, the raw body is shown; an empty body gives "Error
// 500".
TEST(ApiClient, StatusFailuresCarryTheRightMessageAndAreLogged) {
  LoopbackServer server([](const Seen& s) -> Reply {
    if (s.target == "/api/page") return {502, "<html>Bad Gateway</html>", {{"Content-Type", "text/html"}}};
    if (s.target == "/api/numeric") return {400, R"({"error":42})", {}};
    if (s.target == "/api/text") return {409, R"({"error":"Stock insuficiente"})", {}};
    if (s.target == "/api/empty") return {500, "", {}};
    if (s.target == "/api/gone") return {404, "The deployment could not be found. deployment_not_found", {}};
    return {200, "{}", {}};
  });
  Fixture f;
  auto api = f.make(server.url());
  struct Case {
    const char* path;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {"/api/page", "<html>Bad Gateway</html>", 502},
      {"/api/numeric", R"({"error":42})", 400},
      {"/api/text", "Stock insuficiente", 409},
      {"/api/empty", "Error 500", 500},
  };
  for (const auto& c : cases) {
    auto e = f.failure(api, c.path);
    EXPECT_EQ(std::string(e.what()), c.message) << c.path;
    EXPECT_EQ(e.status, c.status) << c.path;
    EXPECT_EQ(f.logLines().back(), "error api " + std::string(c.path) + " → " + std::to_string(c.status) + ": " + c.message);
  }
  // This 404 comes from the hosting platform and not from the application, so its text is replaced
  // by one that names both addresses.
  auto gone = f.failure(api, "/api/gone");
  EXPECT_EQ(gone.status, 404);
  EXPECT_NE(std::string(gone.what()).find(server.url()), std::string::npos);  // names the production URL
  EXPECT_NE(std::string(gone.what()).find("tallix-pos.vercel.app"), std::string::npos);
  EXPECT_EQ(std::string(gone.what()).find("The deployment"), std::string::npos);
}

TEST(ApiClient, AnswersNestedPastTheLimitFailWithAnApiError) {
  // The answer document is {"user": <value>}: one level of its own.
  std::string body;
  // The handler reads status and body on a worker thread. They change only between requests, while
  // no call is under way.
  int status = 200;
  LoopbackServer server([&](const Seen&) -> Reply { return {status, body, {}}; });
  Fixture f;
  auto api = f.make(server.url());
  // Both statuses are tried because the body of a failed answer is parsed too, for its error text,
  // and has to respect the same limit.
  for (int s : {200, 500}) {
    for (const auto& c : nestingCases(1)) {
      status = s;
      body = R"({"user":)" + nestedArrays(c.levels) + "}";
      if (c.accepted && s == 200) {
        auto data = f.loop.run(api.apiRequest("/api/auth/me"));
        ASSERT_TRUE(data && data->contains("user")) << c.levels;
        continue;
      }
      auto e = f.failure(api, "/api/auth/me");
      EXPECT_EQ(e.status, s);
      // An allowed depth with status 500 is still an ApiError, but its message is not about
      // nesting, so only the status is compared.
      if (c.accepted) continue;
      EXPECT_EQ(std::string(e.what()), "La respuesta del servidor no es válida: anida demasiados niveles.") << c.levels;
      EXPECT_EQ(f.logLines().back(), "error api /api/auth/me → " + std::to_string(s) + ": " + e.what());
    }
  }
}

TEST(ApiClient, UnauthorizedRunsTheHandlerAfterTheLogEntryAndKeepsTheTokenOutOfLogs) {
  LoopbackServer server([](const Seen&) -> Reply { return {401, R"({"error":"No autorizado"})", {}}; });
  Fixture f;
  auto api = f.make(server.url());
  f.loop.run(f.tokens.saveToken("secret-token-xyz"));
  int calls = 0;
  std::vector<std::string> logAtCall;
  auto remove1 = api.setUnauthorizedHandler([&] {
    ++calls;
    // Takes the log as it stands when the handler runs; finding the entry there proves that
    // logging came first.
    logAtCall = f.logLines();
  });
  auto e = f.failure(api, "/api/auth/login");
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(std::string(e.what()), "No autorizado");
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(logAtCall.size(), 1u);
  EXPECT_EQ(logAtCall[0], "error api /api/auth/login → 401: No autorizado");

  // A newer handler replaces it; the old removal does not clear the newer one.
  int second = 0;
  auto remove2 = api.setUnauthorizedHandler([&] { ++second; });
  remove1();
  f.failure(api, "/api/x");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(second, 1);
  // With its own removal called, the handler stays silent: the next 401 still fails the call but
  // leaves the count at 1.
  remove2();
  f.failure(api, "/api/x");
  EXPECT_EQ(second, 1);

  for (const auto& line : f.logLines()) EXPECT_EQ(line.find("secret-token-xyz"), std::string::npos);
  // The log is also stored in the preferences, so the token must be missing there as well as from
  // the entries in memory.
  EXPECT_EQ(f.prefs->get(keys::kLogs)->find("secret-token-xyz"), std::string::npos);
}

TEST(ApiClient, ServerThatNeverAnswersTimesOutAtTheLimitOnTheVirtualClock) {
  LoopbackServer server([](const Seen&) -> Reply { return {200, "", {}, true}; });
  Fixture f;
  auto api = f.make(server.url());
  auto r = f.loop.start(api.apiSend("/api/slow"));
  // The request travels over a real socket while the limit runs on the virtual clock. Waiting
  // until the server has it makes sure that the call is under way before time is moved.
  ASSERT_TRUE(f.loop.runUntil([&] { return !server.seen().empty(); }));
  // One millisecond short of the 60000 given in make(), so the call must still be open; the single
  // millisecond after it reaches the limit.
  f.loop.advance(std::chrono::milliseconds(59999), std::chrono::milliseconds(1000));
  f.loop.poll();
  EXPECT_FALSE(r->done);
  f.loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(f.loop.runUntil([&] { return r->done; }));
  auto e = Fixture::failureOf(r->error);
  EXPECT_EQ(std::string(e.what()), "Tiempo de espera agotado. Revisa tu conexión.");
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(f.logLines().empty());
  f.loop.settle();  // the aborted transfer reports back
}

// The server takes the request and stays silent. After 60000 ms the client gives up on it and
// sends the same request through the native function, whose answer becomes the result of the call.
TEST(ApiClient, InTheShellATimedOutFirstAttemptGoesNativeWithoutALogEntry) {
  LoopbackServer server([](const Seen&) -> Reply { return {200, "", {}, true}; });
  Fixture f;
  auto api = f.make(server.url(), true);
  ApiOptions o;
  o.method = "POST";
  o.body = R"({"b":2})";
  // This flag allows the second attempt: the server may have acted on the first one, so only a
  // request that may arrive twice can be sent again.
  o.repeatable = true;  // as a sale with its clientSaleId
  f.loop.run(f.tokens.saveToken("t"));
  auto r = f.loop.start(api.apiSend("/api/slow", o));
  ASSERT_TRUE(f.loop.runUntil([&] { return !server.seen().empty(); }));
  f.loop.advance(std::chrono::milliseconds(60000), std::chrono::milliseconds(1000));
  ASSERT_TRUE(f.loop.runUntil([&] { return r->done; }));
  ASSERT_FALSE(r->error);
  EXPECT_EQ(r->value->data, Json::parse(R"({"via":"native"})"));
  // The native answer spells the header x-from, so the lookup has to ignore case.
  EXPECT_EQ(r->value->header("X-From"), "native");
  ASSERT_EQ(f.nativeCalls.size(), 1u);
  const auto& req = f.nativeCalls[0];
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["url"], server.url() + "/api/slow");
  EXPECT_EQ(req["body"], R"({"b":2})");
  // The native attempt is given the full limit again, not what the first one left over.
  EXPECT_EQ(req["connectTimeoutMs"], 60000);
  EXPECT_EQ(req["headers"]["Authorization"], "Bearer t");
  EXPECT_EQ(req["headers"]["X-Tallix-Client"], "desktop");
  // The call succeeded in the end, so the first timeout leaves no trace in the log.
  EXPECT_TRUE(f.logLines().empty());
  f.loop.settle();
}

TEST(ApiClient, InTheShellAWriteThatMayNotGoTwiceHasNoNativeAttempt) {
  LoopbackServer server([](const Seen&) -> Reply { return {200, "", {}, true}; });
  Fixture f;
  auto api = f.make(server.url(), true);
  // Leaves repeatable unset, the one difference that matters from the test above. After a timeout
  // nobody knows whether the expense was stored, and a second attempt could store it twice.
  ApiOptions o;
  o.method = "POST";
  o.body = R"({"amount":4000})";
  auto r = f.loop.start(api.apiSend("/api/cash-expenses", o));
  ASSERT_TRUE(f.loop.runUntil([&] { return !server.seen().empty(); }));
  f.loop.advance(std::chrono::milliseconds(60000), std::chrono::milliseconds(1000));
  ASSERT_TRUE(f.loop.runUntil([&] { return r->done; }));
  auto e = Fixture::failureOf(r->error);
  EXPECT_EQ(std::string(e.what()), "Tiempo de espera agotado. Revisa tu conexión.");
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(f.nativeCalls.empty()) << "the server may have registered it";
  EXPECT_EQ(server.seen().size(), 1u);
  // In the shell this timeout is logged; the same timeout outside the shell leaves the log empty.
  EXPECT_EQ(f.logLines(), std::vector<std::string>{"error api /api/cash-expenses → 0: Tiempo de espera agotado. Revisa tu conexión."});
  f.loop.settle();
}

// The user gets the same text in both halves, but only the shell logs an entry, and that one
// carries the reason of the native attempt.
TEST(ApiClient, RefusedConnection) {
  auto url = refusedUrl();
  {
    Fixture f;
    auto api = f.make(url);
    auto e = f.failure(api, "/api/x");
    EXPECT_EQ(std::string(e.what()), "No se pudo conectar con Tallix (" + url + "). Revisa internet o actualiza la app.");
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(f.logLines().empty());
  }
  {
    // The native attempt refuses a host outside its scope before connecting.
    Fixture f;
    auto scoped = [&f](Json req) -> Task<Json> {
      HttpRequest r;
      r.method = req["method"].get<std::string>();
      r.url = req["url"].get<std::string>();
      r.followRedirects = true;
      r.allowUrl = [](const std::string& u) {
        auto p = parseUrl(u);
        return p && p->scheme == "https" && p->host == "app.tallix.cl" && !p->hasUserInfo;
      };
      f.nativeCalls.push_back(req);
      auto task = f.http.send(std::move(r));
      auto resp = co_await std::move(task);
      co_return Json{{"status", resp.status}, {"body", resp.body}};
    };
    auto api = f.make(url, true, scoped);
    auto e = f.failure(api, "/api/x");
    EXPECT_EQ(std::string(e.what()), "No se pudo conectar con Tallix (" + url + "). Revisa internet o actualiza la app.");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(f.nativeCalls.size(), 1u);
    auto lines = f.logLines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, because the rest is the native client's own wording.
    EXPECT_EQ(lines[0].rfind("error api /api/x → 0: Native HTTP: ", 0), 0u) << lines[0];
  }
}

TEST(ApiClient, ResolveBaseUrl) {
  const std::string prod = "https://app.tallix.cl";
  struct Case {
    const char* name;
    std::string configured;
    bool desktop;
    std::optional<std::string> override;
    std::string expected;
    // What the preference holds afterwards. It is empty when no override was set or when a local
    // one was removed in the shell.
    std::optional<std::string> storedAfter;
  };
  // An override is trimmed and loses its trailing slash for use, while the stored text stays as
  // typed. Only a legacy address is written back in its new form, and only a local one in the
  // shell is deleted.
  const Case cases[] = {
      {"configured", " https://api.shop.cl/ ", false, std::nullopt, "https://api.shop.cl", std::nullopt},
      {"local configured falls back", "http://LOCALHOST:3000", false, std::nullopt, prod, std::nullopt},
      {"empty configured falls back", "", true, std::nullopt, prod, std::nullopt},
      {"legacy configured rewritten", "https://www.tallix-pos.vercel.app/", false, std::nullopt, prod, std::nullopt},
      {"override used", prod, true, " https://staging.tallix.cl/ ", "https://staging.tallix.cl",
       " https://staging.tallix.cl/ "},
      {"local override removed in shell", prod, true, "http://localhost:8787/api", prod, std::nullopt},
      {"dev-localhost override removed in shell", prod, true, "http://shop.localhost", prod, std::nullopt},
      {"loopback override removed in shell", prod, true, "http://127.0.0.1:9", prod, std::nullopt},
      {"local override kept outside", prod, false, "http://localhost:8787", "http://localhost:8787",
       "http://localhost:8787"},
      {"unparsable override is not local", prod, true, "localhost:8787", "localhost:8787", "localhost:8787"},
      {"legacy override rewritten and saved", prod, true, "https://tallix-pos.vercel.app", prod, prod},
      {"empty override ignored", prod, true, "  ", prod, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ApiClient api({f.http, *f.prefs, f.log, f.tokens, c.desktop, nullptr, c.configured, prod, "tallix-pos.vercel.app",
                   std::chrono::milliseconds(60000)});
    // Set after the client is built, so the override has to be read when the address is resolved,
    // not in the constructor.
    if (c.override) f.prefs->set(keys::kApiUrl, *c.override);
    EXPECT_EQ(api.resolveBaseUrl(), c.expected);
    EXPECT_EQ(f.prefs->get(keys::kApiUrl), c.storedAfter);
  }
}

TEST(ApiClient, VersionComparison) {
  struct Case {
    const char *a, *b;
    bool lower;
  };
  // Parts compare as numbers, so 0.1.9 is lower than 0.1.10 and 2 is lower than 10. A missing part
  // counts as zero, which makes 1.2 and 1.2.0 equal, and so does a part without digits: 0.1
  // against x.2 is 0.1 against 0.2. A suffix such as -beta or rc2 does not make a version lower.
  const Case cases[] = {
      {"0.1.9", "0.1.10", true}, {"0.1.10", "0.1.9", false}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
      {"0.2.0-beta", "0.2.0", false}, {"0.1.31", "0.1.32", true}, {"0.1.31", "0.1.31", false},
      {"a.1", "0.1", false}, {"0.1", "x.2", true}, {"1.0", "0.9.9", false}, {"", "0.0.1", true},
      {"0.1.3rc2", "0.1.3", false}, {"2", "10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isVersionLower(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

TEST(ApiClient, HealthCheck) {
  // The handler reads this by reference, so each case sets it before its request goes out.
  std::string answer;
  LoopbackServer server([&](const Seen& s) -> Reply {
    if (s.target != "/api/desktop/health") return {404, "", {}};
    return {200, answer, {}};
  });
  Fixture f;
  auto api = f.make(server.url());
  struct Case {
    std::string body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"({"ok":true})", std::nullopt},
      {R"({"ok":true,"minDesktopVersion":"0.1.31"})", std::nullopt},
      {R"({"ok":true,"minDesktopVersion":"0.1.32"})", "Actualiza Tallix POS a v0.1.32 o superior para sincronizar."},
      {R"({"ok":false})", "Servidor Tallix no disponible."},
      {R"({"status":"up"})", "Servidor Tallix no disponible."},
      {"", "Servidor Tallix no disponible."},
  };
  for (const auto& c : cases) {
    answer = c.body;
    try {
      f.loop.run(api.checkServerHealth("0.1.31"));
      // Reached only when the check passed, so a case that expects an error fails here.
      EXPECT_FALSE(c.error) << c.body;
    } catch (const ApiError& e) {
      ADD_FAILURE() << "an ApiError is only for request failures: " << e.what();
    } catch (const std::exception& e) {
      // Compares an optional with a string: a case that expects no error holds nullopt, which
      // differs from any text, so an unexpected exception fails too.
      EXPECT_EQ(c.error, std::string(e.what())) << c.body;
    }
  }
  EXPECT_EQ(server.seen().back().headers["x-tallix-desktop-version"], "0.1.31");

  // A request that cannot be made at all stays an ApiError, unlike the refusals above, which come
  // from an answer that did arrive.
  Fixture g;
  auto broken = g.make(refusedUrl());
  EXPECT_THROW(g.loop.run(broken.checkServerHealth("0.1.31")), ApiError);
}

TEST(ApiClient, AuthenticationOperations) {
  LoopbackServer server([](const Seen& s) -> Reply {
    if (s.target == "/api/auth/login") return {200, R"({"token":"T1","user":{"role":"admin"}})", {}};
    if (s.target == "/api/auth/select-branch") return {200, R"({"token":"T2"})", {}};
    if (s.target == "/api/branches?storesOnly=true") return {200, R"({"branches":[]})", {}};
    if (s.target == "/api/auth/logout") return {500, "boom", {}};
    if (s.target == "/api/auth/me") return {200, R"({"user":{"fullName":"Ana"}})", {}};
    return {404, "", {}};
  });
  Fixture f;
  auto api = f.make(server.url());
  // The login is trimmed but the password is not, since blanks may belong to it: " pw " must
  // arrive unchanged.
  auto me = f.loop.run(api.signIn("  ana@shop.cl \n", " pw "));
  EXPECT_EQ(me["user"]["role"], "admin");
  EXPECT_EQ(f.tokens.getToken(), "T1");
  auto login = server.seen().back();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(Json::parse(login.body), Json::parse(R"({"login":"ana@shop.cl","password":" pw "})"));

  f.loop.run(api.selectBranch("b9"));
  EXPECT_EQ(f.tokens.getToken(), "T2");
  EXPECT_EQ(Json::parse(server.seen().back().body), Json::parse(R"({"branchId":"b9"})"));
  // The branch request itself still goes out with T1; T2 replaces it only once the answer is in.
  EXPECT_EQ(server.seen().back().headers["authorization"], "Bearer T1");

  // The server answers with an object that wraps the list. Only a bare array counts as one, so the
  // result is empty rather than an error.
  EXPECT_TRUE(f.loop.run(api.saleBranches()).empty());  // not a list
  EXPECT_EQ(f.loop.run(api.whoAmI())["user"]["fullName"], "Ana");

  // The server answers 500 here, and signing out must still finish without an exception.
  EXPECT_NO_THROW(f.loop.run(api.signOut()));
  auto out = server.seen().back();
  EXPECT_EQ(out.target, "/api/auth/logout");
  EXPECT_EQ(out.headers["accept"], "application/json");
  EXPECT_TRUE(out.body.empty());
}

// The limit follows from method, path and query together. Adding a barcode turns the catalog into
// a single record, an id after /api/sales turns the list into one sale, and a POST to the list's
// path is answered with one record.
TEST(AnswerLimits, EveryCallHasTheLimitOfWhatItCarries) {
  struct Case {
    const char* method;
    const char* path;
    std::size_t limit;
  } cases[] = {
      {"GET", "/api/products?branchId=br-centro", kCatalogAnswerBytes},
      {"GET", "/api/products?branchId=br-centro&q=leche", kCatalogAnswerBytes},
      {"GET", "/api/products?branchId=br-centro&barcode=780", kRecordAnswerBytes},
      {"GET", "/api/sales?branchId=b&from=2026-01-01&to=2026-03-31", kListAnswerBytes},
      {"GET", "/api/cash-expenses?branchId=b&from=x&to=y", kListAnswerBytes},
      {"GET", "/api/online-store/orders?active=1", kListAnswerBytes},
      {"GET", "/api/categories", kListAnswerBytes},
      {"GET", "/api/branches?storesOnly=true", kListAnswerBytes},
      {"POST", "/api/sales", kRecordAnswerBytes},
      {"PATCH", "/api/online-store/orders/ord-1", kRecordAnswerBytes},
      {"GET", "/api/sales/s-1", kRecordAnswerBytes},
      {"GET", "/api/auth/me", kRecordAnswerBytes},
      {"GET", "/api/pos/receipt-info", kRecordAnswerBytes},
      {"GET", "/api/desktop/health", kRecordAnswerBytes},
  };
  for (const auto& c : cases) EXPECT_EQ(answerLimit(c.method, c.path), c.limit) << c.method << " " << c.path;
}

}  // namespace
}  // namespace tallix::core
