// Live stock: the update rule, polling on virtual time, and the Realtime
// client against a small Phoenix-speaking WebSocket server on loopback.
#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "offline/live_stock.h"
#include "platform/websocket_url.h"
#include "support/json_nesting.h"
#include "sync_fakes.h"

namespace tallix::offline {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Goes through fromJson, so the product is built from its JSON form; a null bundle leaves
// bundleItems out altogether instead of writing a null.
pos::CatalogProduct product(const std::string& id, double stock, Json bundle = nullptr) {
  Json j = {{"id", id}, {"name", "Producto " + id}, {"salePrice", 990}, {"stockInBranch", stock}};
  if (!bundle.is_null()) j["bundleItems"] = bundle;
  return pos::CatalogProduct::fromJson(j);
}

// Keyed by id so that a failed comparison names the product; order is lost here, and the test
// checks it separately by index.
std::map<std::string, double> stocks(const std::vector<pos::CatalogProduct>& products) {
  std::map<std::string, double> out;
  for (auto& p : products) out[p.id] = p.stockInBranch;
  return out;
}

TEST(ApplyStockUpdates, FirstUpdateWinsAndBundlesFollowTheirComponents) {
  // Two of c make one pack, so the starting stocks agree: floor(10 / 2) is 5. When c drops to 7,
  // floor(7 / 2) leaves 3 packs.
  auto bundle = Json::array({Json{{"componentProductId", "c"}, {"quantity", 2}}});
  std::vector<pos::CatalogProduct> products = {product("a", 1), product("c", 10), product("pack", 5, bundle)};
  struct Case {
    const char* name;
    std::vector<StockUpdate> updates;
    std::map<std::string, double> expect;
  };
  const Case cases[] = {
      {"empty list changes nothing", {}, {{"a", 1}, {"c", 10}, {"pack", 5}}},
      {"two updates for one product: the first wins", {{"a", 4}, {"a", 9}}, {{"a", 4}, {"c", 10}, {"pack", 5}}},
      {"a bundle follows its component", {{"c", 7}}, {{"a", 1}, {"c", 7}, {"pack", 3}}},
      {"an update for a bundle does not change it", {{"pack", 40}}, {{"a", 1}, {"c", 10}, {"pack", 5}}},
      {"unknown products are ignored", {{"zz", 3}}, {{"a", 1}, {"c", 10}, {"pack", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = applyStockUpdates(products, c.updates);
    EXPECT_EQ(stocks(out), c.expect);
    if (!c.updates.empty()) {
      ASSERT_EQ(out.size(), products.size());
      // Comparing by index also holds the products to their original order. Stock is removed from
      // both sides first, so every remaining field has to match exactly.
      for (size_t i = 0; i < out.size(); ++i) {
        auto raw = out[i].toJson();
        auto before = products[i].toJson();
        raw.erase("stockInBranch");
        before.erase("stockInBranch");
        EXPECT_EQ(raw, before) << "no other field changes";
      }
    }
  }
}

TEST(StockUpdatesFromJson, SkipsEntriesWithoutAProduct) {
  // The entry without productId and the bare 5 are skipped without spoiling their neighbours, and
  // the quantity given as the text "4" is read as a number. Anything other than a list, such as
  // the object below, gives no updates.
  auto list = Json::parse(R"([{"productId":"a","quantity":3},{"quantity":2},{"productId":"b","quantity":"4"},5])");
  EXPECT_EQ(stockUpdatesFromJson(list), (std::vector<StockUpdate>{{"a", 3}, {"b", 4}}));
  EXPECT_TRUE(stockUpdatesFromJson(Json::object()).empty());
}

// ---------------------------------------------------------------- a Realtime stand-in

class FakeRealtimeServer {
 public:
  // Port 0 lets the system pick a free one. The acceptor is already listening when the constructor
  // returns, so url() can be used at once, while connections are taken only as the test runs the
  // io_context.
  explicit FakeRealtimeServer(asio::io_context& io) : io_(io), acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io, accept(), asio::detached);
  }
  // Closing with an error code keeps the destructor from throwing. The sessions are dropped as
  // well, since each serve() coroutine shares ownership of its session and could otherwise keep
  // the socket open.
  ~FakeRealtimeServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& s : sessions_) s->drop();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // Messages from all connections in the order they were read, so after a reconnect it holds both
  // joins.
  std::vector<Json> received;
  std::vector<std::string> targets;
  // When false, heartbeats are still recorded but get no reply; joins are answered either way.
  bool answerHeartbeats = true;
  // Counts sessions past their handshake and not yet ended, while connections() counts every
  // socket ever accepted, as sessions_ never shrinks. After one reconnect they give 1 and 2.
  int openSessions() const {
    int n = 0;
    for (auto& s : sessions_) n += s->open ? 1 : 0;
    return n;
  }
  int connections() const { return static_cast<int>(sessions_.size()); }
  std::vector<Json> events(const std::string& event) const {
    std::vector<Json> out;
    for (auto& m : received)
      if (m.value("event", "") == event) out.push_back(m);
    return out;
  }
  // Sends the text exactly as given, which lets a test control nesting without building the value
  // as Json first.
  void sendRaw(const std::string& text) {
    for (auto& s : sessions_)
      if (s->open) s->send(text);
  }
  // The outer event is the literal "broadcast" and the caller's event name sits inside the
  // payload, beside the data. Every open session gets the message, whatever topic it joined.
  void broadcast(const std::string& topic, const std::string& event, Json payload) {
    Json m = {{"topic", topic},
              {"event", "broadcast"},
              {"payload", {{"type", "broadcast"}, {"event", event}, {"payload", std::move(payload)}}},
              {"ref", nullptr}};
    for (auto& s : sessions_)
      if (s->open) s->send(m.dump());
  }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::deque<std::string> out;
    bool writing = false;
    bool open = false;
    // A WebSocket stream allows one write at a time, so messages are queued and a single coroutine
    // empties the queue. The flag is set before that coroutine is spawned, so a second send() in
    // the meantime only adds to the queue.
    void send(std::string text) {
      out.push_back(std::move(text));
      if (writing) return;
      writing = true;
      auto self = shared_from_this();
      asio::co_spawn(
          ws.get_executor(),
          [self]() -> Task<void> {
            while (!self->out.empty()) {
              // Moved into a local because the buffer only points at the text, which has to stay
              // alive until the write completes.
              auto text = std::move(self->out.front());
              self->out.pop_front();
              co_await self->ws.async_write(asio::buffer(text), asio::use_awaitable);
            }
          },
          [self](std::exception_ptr) { self->writing = false; });
    }
    // Closes the TCP socket without a WebSocket closing handshake, so the other side sees the
    // connection break off.
    void drop() {
      beast::error_code ec;
      beast::get_lowest_layer(ws).socket().close(ec);
      open = false;
    }
  };

  Task<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      auto session = std::make_shared<Session>(std::move(socket));
      sessions_.push_back(session);
      // Each session runs in its own coroutine, so the loop can accept a reconnecting client while
      // an earlier session is still being served.
      asio::co_spawn(io_, serve(session), asio::detached);
    }
  }

  Task<void> serve(std::shared_ptr<Session> s) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The upgrade request is read by hand so that its path and query can be recorded; async_accept
    // then completes the handshake from the request already read.
    co_await beast::http::async_read(s->ws.next_layer(), buffer, request, asio::use_awaitable);
    targets.push_back(std::string(request.target()));
    co_await s->ws.async_accept(request, asio::use_awaitable);
    s->ws.text(true);
    // Set only after the handshake, since broadcast() and sendRaw() write to every session marked
    // open.
    s->open = true;
    // A closed connection or unparsable text ends the loop by exception; catching it here makes
    // sure the session is still marked closed afterwards.
    try {
      for (;;) {
        beast::flat_buffer in;
        co_await s->ws.async_read(in, asio::use_awaitable);
        Json m = Json::parse(beast::buffers_to_string(in.data()));
        received.push_back(m);
        const std::string event = m.value("event", "");
        // The reply repeats the topic and ref of the request, which is how a Phoenix client
        // matches the two. Other events, phx_leave among them, are recorded without a reply.
        if (event == "phx_join" || (event == "heartbeat" && answerHeartbeats)) {
          s->send(Json{{"topic", m["topic"]},
                       {"event", "phx_reply"},
                       {"payload", {{"status", "ok"}, {"response", Json::object()}}},
                       {"ref", m["ref"]}}
                      .dump());
        }
      }
    } catch (...) {
    }
    s->open = false;
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

// ---------------------------------------------------------------- live stock

class LiveStockTest : public ::testing::Test {
 protected:
  tallix::testing::TestLoop loop;
  // Read through the lambdas in make() at each call, so a test can change this, the configuration
  // or the products while a LiveStock is running.
  bool online = true;
  StockRealtimeConfig config;
  int configRequests = 0;
  int productRequests = 0;
  bool hangConfig = false;
  // Stays null until a held configuration request has started, so a test can check that the
  // request is really waiting before it goes on.
  std::shared_ptr<Event> configGate;
  // The product with zero stock is there on purpose: a refresh has to deliver it like any other.
  std::vector<pos::CatalogProduct> serverProducts = {product("a", 3), product("b", 0)};
  std::vector<std::vector<StockUpdate>> delivered;
  testing::LogRecorder log;

  std::unique_ptr<LiveStock> make() {
    LiveStockDeps deps;
    deps.executor = loop.executor();
    deps.systemOnline = [this] { return online; };
    deps.fetchConfig = [this](std::string) -> Task<StockRealtimeConfig> {
      ++configRequests;
      if (hangConfig) {
        configGate = std::make_shared<Event>(loop.executor());
        co_await configGate->wait();
      }
      // Copied after the wait, so a held request answers with the configuration as it stands when
      // the gate opens.
      co_return config;
    };
    deps.fetchProducts = [this](std::string) -> Task<std::vector<pos::CatalogProduct>> {
      ++productRequests;
      co_return serverProducts;
    };
    deps.log = log.fn();
    return std::make_unique<LiveStock>(std::move(deps), [this](std::vector<StockUpdate> u) { delivered.push_back(u); });
  }
};

TEST_F(LiveStockTest, PollsEveryFortyFiveSecondsWhenPushIsNotOffered) {
  struct Case {
    const char* name;
    StockRealtimeConfig config;
  };
  // Each case spoils one of the things push needs, the flag, the key or the address, and leaves
  // the rest valid.
  const Case cases[] = {
      {"disabled", {false, "https://x.supabase.co", "key", "stock:b1"}},
      {"empty anon key", {true, "https://x.supabase.co", "", "stock:b1"}},
      {"empty url", {true, "", "key", "stock:b1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivered.clear();
    config = c.config;
    auto live = make();
    live->update("b1", true);
    loop.settle();
    EXPECT_EQ(live->mode(), LiveStock::Mode::Polling);
    // 44999 ms plus the 1 ms below reach exactly the first tick at 45000. The offline tick at
    // 90000 delivers nothing, and the one at 135000 brings the second list, so a skipped tick does
    // not stop the timer.
    loop.advance(44999ms, 1000ms);
    EXPECT_TRUE(delivered.empty()) << "not at once";
    loop.advance(1ms);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::vector<StockUpdate>{{"a", 3}, {"b", 0}}));
    online = false;
    loop.advance(45000ms, 1000ms);
    EXPECT_EQ(delivered.size(), 1u) << "offline ticks are skipped";
    online = true;
    loop.advance(45000ms, 1000ms);
    EXPECT_EQ(delivered.size(), 2u);
  }
}

TEST_F(LiveStockTest, OfflineAtStartPollsWithoutAskingForTheConfiguration) {
  online = false;
  auto live = make();
  live->update("b1", true);
  // Checked without running the loop: update() itself has to choose polling when offline.
  EXPECT_EQ(live->mode(), LiveStock::Mode::Polling);
  EXPECT_EQ(configRequests, 0);
}

TEST_F(LiveStockTest, NothingRunsWithoutABranchOrWhileDisabled) {
  auto live = make();
  live->update("", true);
  live->update("b1", false);
  // Long enough for two polling ticks, at 45000 and 90000 ms, had anything been started.
  loop.advance(100000ms, 1000ms);
  EXPECT_EQ(live->mode(), LiveStock::Mode::Stopped);
  EXPECT_EQ(configRequests + productRequests, 0);
}

TEST_F(LiveStockTest, StopDropsAnswersStillOnTheirWay) {
  hangConfig = true;
  auto live = make();
  live->update("b1", true);
  // Runs the start just far enough for the configuration request to reach its gate. The stop then
  // comes while the answer is pending, and opening the gate must not start polling.
  loop.poll();
  ASSERT_TRUE(configGate);
  live->update("b1", false);
  configGate->set();
  loop.advance(100000ms, 1000ms);
  EXPECT_EQ(live->mode(), LiveStock::Mode::Stopped);
  EXPECT_EQ(productRequests, 0);
  EXPECT_TRUE(delivered.empty());
}

TEST_F(LiveStockTest, BranchChangeStartsAgain) {
  auto live = make();
  live->update("b1", true);
  loop.settle();
  live->update("b2", true);
  // The loop runs after each change so that both configuration requests are actually made before
  // they are counted.
  loop.settle();
  EXPECT_EQ(configRequests, 2);
  live->update("b2", true);
  EXPECT_EQ(configRequests, 2) << "same branch and flag: keeps running";
}

TEST_F(LiveStockTest, RealtimeJoinsHandsOnStockUpdatesAndLeaves) {
  FakeRealtimeServer server(loop.io);
  config = {true, server.url(), "anon.key-123", "stock:b1"};
  auto live = make();
  live->update("b1", true);
  ASSERT_TRUE(loop.runUntil([&] { return live->realtimeJoined(); }));
  EXPECT_EQ(live->mode(), LiveStock::Mode::Subscribed);
  ASSERT_EQ(server.targets.size(), 1u);
  EXPECT_EQ(server.targets[0], "/realtime/v1/websocket?apikey=anon.key-123&vsn=1.0.0");
  auto joins = server.events("phx_join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]["topic"], "realtime:stock:b1");
  EXPECT_EQ(joins[0]["payload"], Json::parse(R"({"config":{"broadcast":{"self":false,"ack":false},"presence":{"key":""},
      "postgres_changes":[]},"access_token":"anon.key-123"})"));
  // On a join the two refs are the same, as the join's own ref identifies the channel session it
  // opens.
  EXPECT_EQ(joins[0]["ref"], joins[0]["join_ref"]);

  // Of these five broadcasts only the first and last may be delivered: the others have a different
  // event, no list, or an empty list. Messages arrive in order, so once b is delivered the three
  // in between have been handled too.
  server.broadcast("realtime:stock:b1", "stock_update", {{"updates", {{{"productId", "a"}, {"quantity", 7}}}}});
  server.broadcast("realtime:stock:b1", "price_update", {{"updates", {{{"productId", "a"}, {"quantity", 1}}}}});
  server.broadcast("realtime:stock:b1", "stock_update", {{"note", "no list"}});
  server.broadcast("realtime:stock:b1", "stock_update", {{"updates", Json::array()}});
  server.broadcast("realtime:stock:b1", "stock_update", {{"updates", {{{"productId", "b"}, {"quantity", 2}}}}});
  ASSERT_TRUE(loop.runUntil([&] { return delivered.size() >= 2; }));
  loop.settle();
  EXPECT_EQ(delivered, (std::vector<std::vector<StockUpdate>>{{{"a", 7}}, {{"b", 2}}}));

  loop.advance(25000ms, 1000ms);
  ASSERT_TRUE(loop.runUntil([&] { return server.events("heartbeat").size() == 1; }));
  auto hb = server.events("heartbeat")[0];
  EXPECT_EQ(hb["topic"], "phoenix");
  EXPECT_EQ(hb["payload"], Json::object());
  // A broadcast sent after the heartbeat's reply: once it is handed on, the reply was read.
  server.broadcast("realtime:stock:b1", "stock_update", {{"updates", {{{"productId", "c"}, {"quantity", 1}}}}});
  ASSERT_TRUE(loop.runUntil([&] { return delivered.size() == 3; }));
  // The second heartbeat is due at 50000 ms. If the first reply were still unread by then, the
  // client would take it as unanswered and drop the connection, hence the broadcast used as a
  // marker above.
  loop.advance(25000ms, 1000ms);
  ASSERT_TRUE(loop.runUntil([&] { return server.events("heartbeat").size() == 2; }));
  EXPECT_EQ(server.connections(), 1) << "answered heartbeats keep the connection";
  // More than 45000 ms have passed, so a poller left running beside the subscription would have
  // asked by now.
  EXPECT_EQ(productRequests, 0) << "no polling while subscribed";

  // Stopping has to send phx_leave before the socket closes, so the message is already in received
  // once no session is open.
  live->update("b1", false);
  ASSERT_TRUE(loop.runUntil([&] { return server.openSessions() == 0; }));
  auto leaves = server.events("phx_leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0]["topic"], "realtime:stock:b1");
  server.broadcast("realtime:stock:b1", "stock_update", {{"updates", {{{"productId", "a"}, {"quantity", 1}}}}});
  loop.settle();
  EXPECT_EQ(delivered.size(), 3u);
  for (auto& [category, message] : log.lines) EXPECT_EQ(message.find("anon.key-123"), std::string::npos);
}

TEST_F(LiveStockTest, RealtimeMessagesNestedPastTheLimitAreDropped) {
  FakeRealtimeServer server(loop.io);
  config = {true, server.url(), "anon.key-123", "stock:b1"};
  auto live = make();
  live->update("b1", true);
  ASSERT_TRUE(loop.runUntil([&] { return live->realtimeJoined(); }));
  // The broadcast wraps its updates in three objects of its own.
  for (const auto& c : nestingCases(3)) {
    delivered.clear();
    // The updates are valid and only "extra" brings the depth, so a missing "deep" delivery shows
    // that the whole message was dropped for its nesting.
    server.sendRaw(R"({"topic":"realtime:stock:b1","event":"broadcast","payload":{"type":"broadcast",)"
                   R"("event":"stock_update","payload":{"updates":[{"productId":"deep","quantity":1}],"extra":)" +
                   nestedArrays(c.levels) + R"(}},"ref":null})");
    server.broadcast("realtime:stock:b1", "stock_update", {{"updates", {{{"productId", "next"}, {"quantity", 2}}}}});
    ASSERT_TRUE(loop.runUntil([&] { return !delivered.empty() && delivered.back()[0].productId == "next"; }))
        << c.levels;
    // The "next" broadcast marks the end of each case: an accepted message gives two deliveries,
    // "deep" and "next", and a dropped one leaves only "next". The connection has to survive both.
    EXPECT_EQ(delivered.size(), c.accepted ? 2u : 1u) << c.levels;
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(LiveStockTest, RealtimeReconnectsAfterUnansweredHeartbeats) {
  FakeRealtimeServer server(loop.io);
  server.answerHeartbeats = false;
  config = {true, server.url(), "k", "stock:b1"};
  auto live = make();
  live->update("b1", true);
  ASSERT_TRUE(loop.runUntil([&] { return live->realtimeJoined(); }));
  // The first heartbeat goes out at 25000 ms. At 50000 it is still unanswered, so the client
  // closes the connection, and within another 1000 ms it connects and joins again.
  loop.advance(25000ms, 1000ms);
  ASSERT_TRUE(loop.runUntil([&] { return server.events("heartbeat").size() == 1; }));
  loop.advance(25000ms, 1000ms);  // the first went unanswered: the connection is dropped
  ASSERT_TRUE(loop.runUntil([&] { return server.openSessions() == 0; }));
  loop.advance(1000ms, 100ms);
  ASSERT_TRUE(loop.runUntil([&] { return server.events("phx_join").size() == 2; }));
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(LiveStockTest, UnreachableRealtimeLogsOnlyAMaskedAddress) {
  // Binding to port 0 and closing again yields a port that was free a moment ago, so the
  // connection attempt should be refused.
  tcp::acceptor probe(loop.io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = probe.local_endpoint().port();
  probe.close();
  config = {true, "http://127.0.0.1:" + std::to_string(port), "secret-anon-key", "stock:b1"};
  auto live = make();
  live->update("b1", true);
  ASSERT_TRUE(loop.runUntil([&] { return !log.lines.empty(); }));
  // Subscribed is the mode chosen from the configuration, not proof of a connection;
  // realtimeJoined() tells whether the channel was joined.
  EXPECT_EQ(live->mode(), LiveStock::Mode::Subscribed) << "no fallback to polling";
  for (auto& [category, message] : log.lines) {
    EXPECT_EQ(message.find("secret-anon-key"), std::string::npos) << message;
    EXPECT_NE(message.find("apikey=***"), std::string::npos) << message;
  }
}

// Only the value is replaced, up to the next & or the end; the parameter name and harmless
// parameters such as vsn stay readable, and an address without a query comes back unchanged.
TEST(MaskUrlSecrets, HidesKeysOnly) {
  EXPECT_EQ(platform::maskUrlSecrets("wss://h/realtime/v1/websocket?apikey=abc.def&vsn=1.0.0"),
            "wss://h/realtime/v1/websocket?apikey=***&vsn=1.0.0");
  EXPECT_EQ(platform::maskUrlSecrets("wss://h/x?vsn=1&access_token=t"), "wss://h/x?vsn=1&access_token=***");
  EXPECT_EQ(platform::maskUrlSecrets("wss://h/x"), "wss://h/x");
}

// The scheme follows the project's, https to wss and http to ws, with the port kept. A trailing
// slash must not double up in the path, and the key is percent-encoded, so "a b" becomes a%20b.
TEST(RealtimeSocketUrl, FollowsTheProjectAddress) {
  EXPECT_EQ(realtimeSocketUrl("https://abc.supabase.co", "k"), "wss://abc.supabase.co/realtime/v1/websocket?apikey=k&vsn=1.0.0");
  EXPECT_EQ(realtimeSocketUrl("https://abc.supabase.co/", "a b"),
            "wss://abc.supabase.co/realtime/v1/websocket?apikey=a%20b&vsn=1.0.0");
  EXPECT_EQ(realtimeSocketUrl("http://127.0.0.1:5400", "k"), "ws://127.0.0.1:5400/realtime/v1/websocket?apikey=k&vsn=1.0.0");
}

}  // namespace
}  // namespace tallix::offline
