/*
 * Tests BrowserHost over real loopback connections: the secret helpers, the page's status codes,
 * the bridge socket and recovery from a flood of silent connections. The fixture runs two threads,
 * one driving the core context where commands execute and one inside host->run(), while the test
 * body acts as the client. Port, origin and secret are read from the running host, so the tests
 * assume no fixed values.
 */
#include "shell/browser_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/async.h"

namespace tallix::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Besides a different secret, one digit too few and one too many are tried, so neither a prefix
// nor an extension passes.
TEST(BrowserSecret, RandomHexAndExactMatch) {
  auto a = makeSecret(), b = makeSecret();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, b);
  EXPECT_TRUE(secretMatches(a, a));
  EXPECT_FALSE(secretMatches(a, b));
  EXPECT_FALSE(secretMatches(a, a.substr(0, 63)));
  EXPECT_FALSE(secretMatches(a, a + "0"));
  // Equal but empty texts must not match, or a missing secret would pass against an unset one.
  EXPECT_FALSE(secretMatches("", ""));
}

// The parameter name has to match whole, so "secrets" and "xsecret" find nothing, and a fragment
// is cut off the value. A missing parameter and one without a value both give empty text.
TEST(BrowserSecret, QueryValue) {
  struct Case {
    const char* target;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"/?secret=abc", "abc"},      {"/bridge?x=1&secret=abc&y=2", "abc"}, {"/?secret=abc#f", "abc"},
      {"/?secrets=abc", ""},        {"/?xsecret=abc", ""},                 {"/secret=abc", ""},
      {"/?secret", ""},             {"/?a=1&secret=", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.target, "secret"), c.value) << c.target;
}

// Starts a host with a single "echo" command for each test and stops it afterwards.
class BrowserHostTest : public ::testing::Test {
 protected:
  explicit BrowserHostTest(BrowserHost::Options options = {})
      : guard(core.get_executor()), bridge(core.get_executor(), table) {
    // Registered before either thread starts, so the table is not changed while commands are
    // looked up.
    table.add("echo", {{"text", bridge::ArgType::String}}, [](const Json& args) -> Task<Json> { co_return args["text"]; });
    host = std::make_unique<BrowserHost>(bridge, std::move(options));
    // The work guard keeps run() from returning while the core has nothing to do.
    coreThread = std::thread([this] { core.run(); });
    hostThread = std::thread([this] { host->run(); });
  }
  ~BrowserHostTest() override {
    // The host ends first, while the core still runs and can finish what the host handed it. Both
    // threads must be joined before the members go, since destroying a joinable std::thread
    // terminates the program.
    host->stop();
    hostThread.join();
    guard.reset();
    core.stop();
    coreThread.join();
  }

  // One blocking request over its own connection, so no case depends on the one before it.
  http::response<http::string_body> get(const std::string& target, http::verb verb = http::verb::get) {
    boost::asio::io_context io;
    tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), host->port()});
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.prepare_payload();
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res;
  }

  // Opens the bridge socket; throws when the upgrade is refused.
  std::unique_ptr<websocket::stream<tcp::socket>> openBridge(const std::string& origin, const std::string& secret) {
    // Built on the member clientIo rather than a local context, because the returned stream goes
    // on using it after this function ends.
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(clientIo);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), host->port()});
    // Adds the Origin header to the upgrade request; an empty origin sends none, which is a case
    // of its own in the refusal test.
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    ws->handshake("127.0.0.1:" + std::to_string(host->port()), "/bridge?secret=" + secret);
    return ws;
  }

  // Blocks until one whole message has arrived, so replies and pushed states are read in the order
  // they were sent.
  static Json readJson(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer b;
    ws.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }

  // Declaration order matters: guard and bridge are constructed from the core and the table, which
  // must exist before them and outlive them.
  boost::asio::io_context core;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  bridge::CommandTable table;
  bridge::Bridge bridge;
  std::unique_ptr<BrowserHost> host;
  std::thread coreThread, hostThread;
  boost::asio::io_context clientIo;
};

TEST_F(BrowserHostTest, ServesThePageOnlyWithThisRunsSecret) {
  EXPECT_EQ(host->origin(), "http://127.0.0.1:" + std::to_string(host->port()));
  EXPECT_EQ(host->url(), host->origin() + "/?secret=" + host->secret());
  struct Case {
    std::string target;
    http::verb verb;
    unsigned status;
    std::string type;
  };
  // The page needs the right secret under both of its names, while the images load without one.
  // Unknown paths, including one that climbs out of the folder, give 404 rather than 403, and a
  // POST gives 405 even with the secret.
  const std::vector<Case> cases = {
      {"/", http::verb::get, 403, ""},
      {"/?secret=" + std::string(64, '0'), http::verb::get, 403, ""},
      {"/index.html", http::verb::get, 403, ""},
      {"/?secret=" + host->secret(), http::verb::get, 200, "text/html; charset=utf-8"},
      {"/index.html?secret=" + host->secret(), http::verb::get, 200, "text/html; charset=utf-8"},
      {"/favicon.png", http::verb::get, 200, "image/png"},
      {"/brand/tallixapp.png", http::verb::get, 200, "image/png"},
      {"/nope.js", http::verb::get, 404, ""},
      {"/../CMakeLists.txt", http::verb::get, 404, ""},
      {"/?secret=" + host->secret(), http::verb::post, 405, ""},
  };
  for (const auto& c : cases) {
    auto res = get(c.target, c.verb);
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    // An empty type means the header is not checked for that answer.
    if (!c.type.empty()) {
      EXPECT_EQ(res[http::field::content_type], c.type) << c.target;
    }
  }
  auto page = get("/?secret=" + host->secret());
  EXPECT_NE(page.body().find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page.body().find("<title>Tallix POS</title>"), std::string::npos);
}

TEST_F(BrowserHostTest, RefusesTheBridgeFromAnotherOriginOrWithoutTheSecret) {
  struct Case {
    std::string origin;
    std::string secret;
  };
  // Each case is wrong in one respect only. The first five carry the right secret with a foreign,
  // near or missing origin: the next port, localhost in place of the numeric address, a suffix.
  // The last two carry the right origin with an empty or wrong secret.
  const std::vector<Case> refused = {
      {"http://evil.example", host->secret()},
      {"http://127.0.0.1:" + std::to_string(host->port() + 1), host->secret()},
      {"http://localhost:" + std::to_string(host->port()), host->secret()},
      {host->origin() + ".evil", host->secret()},
      {"", host->secret()},
      {host->origin(), ""},
      {host->origin(), std::string(64, 'a')},
  };
  for (const auto& c : refused) EXPECT_ANY_THROW(openBridge(c.origin, c.secret)) << c.origin << " " << c.secret;
}

TEST_F(BrowserHostTest, CarriesCommandsAndStatesOverTheBridge) {
  auto ws = openBridge(host->origin(), host->secret());
  ws->write(boost::asio::buffer(std::string(R"({"id":1,"cmd":"echo","args":{"text":"hola"}})")));
  EXPECT_EQ(readJson(*ws), Json::parse(R"({"id":1,"ok":true,"value":"hola"})"));
  // The missing argument has to fail this command alone: the push below arrives over the same
  // socket.
  ws->write(boost::asio::buffer(std::string(R"({"id":2,"cmd":"echo","args":{}})")));
  EXPECT_EQ(readJson(*ws)["ok"], false);

  // Posted because the bridge belongs to the core's thread; the test thread only reads the result.
  boost::asio::post(core, [this] { bridge.publish("root", Json{{"screen", "loading"}}); });
  auto pushed = readJson(*ws);
  EXPECT_EQ(pushed["topic"], "root");
  EXPECT_EQ(pushed["state"]["screen"], "loading");
}

// Few page connections and a short silence, so that a flood is over quickly.
class BrowserHostFloodTest : public BrowserHostTest {
 protected:
  BrowserHostFloodTest() : BrowserHostTest({0, {}, 8, std::chrono::milliseconds(300)}) {}

  // The page over a fresh connection, or nothing when the connection is closed
  // or left unanswered for a while.
  std::optional<unsigned> pageStatus() {
    // Client and host share one process and its descriptor limit, so opening this socket can
    // itself fail during the flood; that counts as no answer.
    try {
      boost::asio::io_context io;
      beast::tcp_stream s(io);
      s.expires_after(std::chrono::seconds(2));
      s.connect(tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), host->port()});
      http::request<http::string_body> req{http::verb::get, "/?secret=" + host->secret(), 11};
      req.set(http::field::host, "127.0.0.1");
      http::write(s.socket(), req);
      beast::flat_buffer b;
      http::response<http::string_body> res;
      s.expires_after(std::chrono::seconds(2));
      bool done = false;
      // Asynchronous because the stream's deadline acts only on asynchronous operations. run()
      // returns once the read has finished or timed out, and done stays false on an error.
      http::async_read(s, b, res, [&](beast::error_code ec, std::size_t) { done = !ec; });
      io.run();
      if (done) return res.result_int();
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
};

TEST_F(BrowserHostFloodTest, AfterAFloodThatRanOutOfDescriptorsThePageStillLoads) {
#ifdef TALLIX_UBSAN_VPTR
  // UBSan's vptr check probes an object's memory through a pipe; with no
  // descriptor left the probe fails and every check on a missed cache entry
  // reports a sound object as having an invalid vptr (its suppressions cannot
  // be read then either). The plain build runs this test.
  GTEST_SKIP() << "a descriptor flood defeats UBSan's vptr check";
#endif
  // A low descriptor limit, so that the flood exhausts it as a large one would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The limit covers both ends of each connection, as they live in this process. Only the soft
  // limit is lowered, so it can be raised again without privileges.
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Restores the limit even when an ASSERT leaves the test early. Declared before the flood, so it
  // runs after those sockets have closed.
  struct Restore {
    rlimit r;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};

  // Connections nobody authenticates, until no descriptor is left.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> flood;
  for (int i = 0; i < 1000; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->connect({boost::asio::ip::make_address("127.0.0.1"), host->port()}, ec);
    // The first failed connect ends the flood; 1000 is only a bound, and reaching it fails the
    // assertion below.
    if (ec) break;
    flood.push_back(std::move(s));
  }
  ASSERT_LT(flood.size(), 1000u) << "the limit was never reached";
  // The server failed to accept meanwhile; give it some descriptors back, keep the rest open.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flood.resize(flood.size() - 20);

  // An empty status also differs from 200, so an unanswered try is repeated like a refused one, up
  // to 100 times.
  std::optional<unsigned> status;
  // Until the silent ones are closed every place may be taken: the browser asks again.
  for (int attempt = 0; attempt < 100 && status != 200u; ++attempt) {
    status = pageStatus();
    if (status != 200u) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(status, 200u);

  // The silent ones still held open are closed by the server.
  int closedByServer = 0;
  for (auto& s : flood) {
    s->non_blocking(false);
    ::timeval wait{2, 0};
    ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    boost::system::error_code ec;
    s->read_some(boost::asio::buffer(&byte, 1), ec);
    // An orderly end and a reset both count as closed by the server. Any other result leaves the
    // count short and fails the comparison below.
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) ++closedByServer;
  }
  EXPECT_EQ(closedByServer, static_cast<int>(flood.size()));
}

}  // namespace
}  // namespace tallix::shell
