// The system's WebSocket client (Beast on Linux, WinHTTP on Windows) against
// a Beast server on loopback, on the same loop.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/websocket_client.h"
#include "platform/websocket_url.h"
#include "support/test_loop.h"

namespace tallix::platform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Echoes every message; "grande" is answered with a message sent in small
// frames. `refuse` answers the upgrade with a plain 404.
class Server {
 public:
  // Port 0 lets the system pick a free port, which url() reads back from the acceptor. The accept
  // loop makes progress only while the test runs the loop.
  explicit Server(asio::io_context& io) : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io, accept(), asio::detached);
  }
  std::string url(const std::string& target) const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + target;
  }
  // Starts the closing handshakes without waiting for them. The lambda holds its own shared_ptr,
  // so a stream lives until its close completes, and serve() sees the end through its pending
  // read.
  void closeAll() {
    for (auto& s : sockets_)
      asio::co_spawn(s->get_executor(), [s]() -> Task<void> {
        co_await s->async_close(websocket::close_code::normal, asio::use_awaitable);
      }, asio::detached);
  }

  bool refuse = false;
  std::vector<std::string> targets;
  std::vector<std::string> received;
  // Set when a read ends: true if a close handshake finished, false if the connection broke off.
  // With several connections the latest end counts.
  bool sawNormalClose = false;
  int openConnections = 0;  // upgraded and not yet ended, as the server sees them
  // At least 300,000 bytes, so with 4096-byte fragments the message takes more than seventy
  // frames. The running number makes the pieces differ, so a lost or swapped frame changes the
  // text, and the two-byte letters can fall across a frame boundary.
  static inline const std::string kLarge = [] {
    std::string s;
    for (int i = 0; s.size() < 300000; ++i) s += "ñandú " + std::to_string(i) + " ";
    return s;
  }();

 private:
  using Stream = websocket::stream<beast::tcp_stream>;

  Task<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      // Each connection gets a coroutine of its own, so accepting goes on while earlier ones are
      // served.
      asio::co_spawn(acceptor_.get_executor(), serve(std::make_shared<Stream>(std::move(socket))), asio::detached);
    }
  }

  // Takes the stream by shared_ptr so that it lives as long as this coroutine.
  Task<void> serve(std::shared_ptr<Stream> ws) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The upgrade is read as plain HTTP first, so the target can be recorded and the request
    // refused before any WebSocket handshake. async_accept then gets the request already read.
    co_await http::async_read(ws->next_layer(), buffer, request, asio::use_awaitable);
    targets.push_back(std::string(request.target()));
    if (refuse) {
      http::response<http::string_body> no{http::status::not_found, request.version()};
      no.body() = "no";
      no.prepare_payload();
      co_await http::async_write(ws->next_layer(), no, asio::use_awaitable);
      // Leaves before the counter goes up, so a refused connection is not counted as open.
      co_return;
    }
    co_await ws->async_accept(request, asio::use_awaitable);
    ++openConnections;
    sockets_.push_back(ws);
    ws->text(true);
    ws->auto_fragment(true);
    ws->write_buffer_bytes(4096);
    for (;;) {
      beast::flat_buffer in;
      beast::error_code ec;
      // Errors go into ec and not into an exception, so the end of a connection still reaches the
      // decrement after the loop.
      co_await ws->async_read(in, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        sawNormalClose = ec == websocket::error::closed;
        break;
      }
      std::string text = beast::buffers_to_string(in.data());
      received.push_back(text);
      // A reference is enough: text lives until the end of this turn, past the write.
      const std::string& answer = text == "grande" ? kLarge : text;
      co_await ws->async_write(asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    --openConnections;
  }

  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Stream>> sockets_;
};

// The server and the client share one loop, so whenever a test runs the loop both sides advance
// and the server's plain fields need no locks. The loop is declared first because the other two
// are built on it, and it is destroyed last.
class WebSocketClientTest : public ::testing::Test {
 protected:
  testing::TestLoop loop;
  Server server{loop.io};
  std::shared_ptr<WebSocketClient> client = makeWebSocketClient(loop.executor());

  void connect() { loop.run(client->connect(server.url("/realtime/v1/websocket?apikey=k&vsn=1.0.0"))); }
  std::string read() { return loop.run(client->read()); }
};

TEST_F(WebSocketClientTest, SendsAndReceivesInOrderAWholeMessageHoweverItIsFramed) {
  connect();
  EXPECT_TRUE(client->isOpen());
  ASSERT_EQ(server.targets, std::vector<std::string>{"/realtime/v1/websocket?apikey=k&vsn=1.0.0"});
  // The three sends are not awaited; the client must queue them and keep their order.
  client->send("uno");
  client->send("dos ñ");
  client->send("grande");
  EXPECT_EQ(read(), "uno");
  EXPECT_EQ(read(), "dos ñ");
  EXPECT_EQ(read(), Server::kLarge);
  EXPECT_EQ(server.received, (std::vector<std::string>{"uno", "dos ñ", "grande"}));
}

TEST_F(WebSocketClientTest, CloseSendsWhatIsQueuedThenANormalClose) {
  connect();
  client->send("phx_leave");
  loop.run(client->close());
  EXPECT_FALSE(client->isOpen());
  // The client's close may complete before the server's read has ended, so the loop runs on until
  // the server has seen it.
  ASSERT_TRUE(loop.runUntil([&] { return server.sawNormalClose; }));
  EXPECT_EQ(server.received, std::vector<std::string>{"phx_leave"});
}

TEST_F(WebSocketClientTest, APendingReadFailsWhenTheConnectionEndsAndTheServerSeesItEnd) {
  // Each round uses a new client, since the earlier one's connection has ended.
  for (const bool serverCloses : {true, false}) {
    SCOPED_TRACE(serverCloses ? "the server closes" : "the client aborts");
    client = makeWebSocketClient(loop.executor());
    connect();
    // A message both ways first: the client is then surely waiting on the network.
    client->send("uno");
    EXPECT_EQ(read(), "uno");
    // Starts the read without waiting for it; the poll then lets it reach the network, and it must
    // still be open there.
    auto pending = loop.start(client->read());
    loop.poll();
    EXPECT_FALSE(pending->done);
    if (serverCloses) server.closeAll(); else client->abort();
    ASSERT_TRUE(loop.runUntil([&] { return pending->done; }));
    EXPECT_TRUE(pending->error);
    EXPECT_FALSE(client->isOpen());
    // An abort has to reach the server as well, not just fail the local read.
    EXPECT_TRUE(loop.runUntil([&] { return server.openConnections == 0; }));
  }
}

TEST_F(WebSocketClientTest, ConnectFailsWithoutAnUpgrade) {
  server.refuse = true;
  EXPECT_ANY_THROW(connect());
  EXPECT_FALSE(client->isOpen());

  // Nobody listens on a port just given back.
  std::string closedPort;
  {
    tcp::acceptor spare(loop.io, {asio::ip::make_address("127.0.0.1"), 0});
    closedPort = std::to_string(spare.local_endpoint().port());
  }
  auto other = makeWebSocketClient(loop.executor());
  EXPECT_ANY_THROW(loop.run(other->connect("ws://127.0.0.1:" + closedPort + "/")));
  // The address itself is wrong here, so the exception type is fixed. The failures above come from
  // the network layer, and the test accepts any type.
  EXPECT_THROW(loop.run(other->connect("https://127.0.0.1/")), std::invalid_argument);
}

TEST(WebSocketUrl, PartsOfTheUrl) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  };
  // Without a port, wss means 443 and ws means 80. A missing path becomes "/", also in front of a
  // bare query, and the brackets of an IPv6 host are dropped.
  const Case cases[] = {
      {"wss://abc.supabase.co/realtime/v1/websocket?apikey=k&vsn=1.0.0", true, "abc.supabase.co", "443",
       "/realtime/v1/websocket?apikey=k&vsn=1.0.0"},
      {"ws://127.0.0.1:8787", false, "127.0.0.1", "8787", "/"},
      {"ws://h?x=1", false, "h", "80", "/?x=1"},
      {"wss://[::1]:9000/a", true, "::1", "9000", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = parseWebSocketUrl(c.url);
    EXPECT_EQ(p.tls, c.tls);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.target, c.target);
  }
  // Another scheme, no host, user information, ports outside 1 to 65535 or not numeric, and an
  // unclosed bracket.
  for (const char* bad : {"http://h/", "ws://", "ws://u@h/", "ws://h:0/", "ws://h:65536/", "ws://h:x/", "ws://[::1/"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseWebSocketUrl(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace tallix::platform
