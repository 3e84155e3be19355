/*
 * Serves the built-in interface over HTTP on the loopback address and carries the bridge's
 * messages over WebSockets. The constructor binds the port; run() then drives everything on the
 * calling thread, the host thread. acceptLoop starts one serve() per connection, which answers
 * requests through respond() until an upgrade to /bridge turns the connection into a
 * bridgeSession. Incoming messages go to the bridge, and replies and events come back through
 * Socket::send, which moves them to the host thread. The connection count, the live tab and the
 * socket queues have no locks and rely on staying on that thread.
 */
#include "shell/browser_host.h"

#include <sodium.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <iostream>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/listening_socket.h"
#include "runtime/async.h"
#include "shell/assets.h"

namespace tallix::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// 16 MiB for one incoming WebSocket message; a larger one makes the read fail, which ends that
// tab's session.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// After a failed accept (out of descriptors, say) the loop waits this long and goes on.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// One browser tab's bridge connection. Writes are queued: a WebSocket takes
// one write at a time, and replies arrive from the core thread.
struct Socket : std::enable_shared_from_this<Socket> {
  explicit Socket(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<tcp::socket> ws;
  std::deque<std::string> queue;
  bool writing = false;
  bool closed = false;

  // May be called from another thread: the queue is touched only inside the posted handler. The
  // handler holds the Socket alive, and a message that arrives after closing is dropped.
  void send(std::string message) {
    asio::post(ws.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      if (self->closed) return;
      self->queue.push_back(std::move(message));
      self->pump();
    });
  }

  // Starts a write only when none is running. Of three quick messages the first is written at
  // once, and each completion pops its message and starts the next.
  void pump() {
    if (writing || queue.empty() || closed) return;
    writing = true;
    ws.text(true);
    // The buffer points into queue.front(), so the message stays queued until the write ends;
    // push_back on a deque leaves references to its elements valid.
    ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing = false;
      if (ec) {
        self->closed = true;
        return;
      }
      self->queue.pop_front();
      self->pump();
    });
  }
};

http::response<http::string_body> plain(http::status status, unsigned version, std::string text) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(text);
  // Computes Content-Length from the body, so it has to come after the body is set.
  res.prepare_payload();
  return res;
}

}  // namespace

// Turns 32 random bytes into 64 hex digits; the array has 65 places for the closing zero.
// sodium_init returns 1 when it has already run, so only a negative result is an error.
std::string makeSecret() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium no pudo iniciarse");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// The sizes must agree before sodium_memcmp, which reads the same number of bytes from both sides
// in constant time. An empty expected secret matches nothing.
bool secretMatches(const std::string& expected, std::string_view given) {
  if (expected.empty() || given.size() != expected.size()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// Returns the raw value of the first pair with this key, without percent-decoding; the hex digits
// from makeSecret need none. "/?x=1&secret=ab" with key "secret" gives "ab". A missing key and an
// empty value both give an empty string.
std::string queryValue(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  auto hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

struct BrowserHost::Impl : std::enable_shared_from_this<Impl> {
  Impl(bridge::Bridge& b, Options options)
      : bridge(b),
        acceptor(io),
        signals(io, SIGINT, SIGTERM),
        secret(std::move(options.secret)),
        maxConnections(options.maxConnections),
        idleTimeout(options.idleTimeout) {
    if (secret.empty()) secret = makeSecret();
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(at.protocol());
    platform::claimListeningAddress(acceptor);
    acceptor.bind(at);
    acceptor.listen();
    // With options.port 0 the system picks a free port, so the real one is read back before the
    // origin is built from it.
    port = acceptor.local_endpoint().port();
    origin = "http://127.0.0.1:" + std::to_string(port);
  }

  bridge::Bridge& bridge;
  // Declared before the acceptor and the signal set, which are built on it and must be destroyed
  // before it.
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::string secret;
  std::string origin;
  std::uint16_t port = 0;
  // Written by stop(), possibly on another thread, and read by run() after the loop has ended.
  std::atomic<int> exitCode{0};
  const std::size_t maxConnections;
  const std::chrono::milliseconds idleTimeout;
  std::size_t connections = 0;  // page connections being served; host thread
  std::weak_ptr<Socket> live;   // host thread

  // Ends only when the acceptor is closed: any other failure is waited out.
  Task<void> acceptLoop() {
    asio::steady_timer pause(io);
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Checked before ec, because closing the acceptor also ends the pending accept with an
      // error, and that one must not be retried.
      if (!acceptor.is_open()) co_return;
      if (ec) {
        pause.expires_after(kAcceptBackoff);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      if (connections >= maxConnections) {
        // Closed at once rather than left waiting: the browser asks again.
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  Task<void> serve(tcp::socket socket) {
    // Holds one place in the connection count. The flag makes release() count down once, so the
    // destructor does nothing after an early release.
    struct Counted {
      std::size_t& n;
      bool counted = true;
      explicit Counted(std::size_t& c) : n(c) { ++n; }
      void release() {
        if (counted) --n;
        counted = false;
      }
      ~Counted() { release(); }
    } slot(connections);
    // A reply and the state it changed go out as two small writes; with
    // Nagle's rule the second waits for the page's delayed ack (~40 ms).
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    try {
      // Outlives the single request: bytes read beyond one request are the start of the next and
      // must be kept.
      beast::flat_buffer buffer;
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024);
        // Set anew for each request, so the limit covers the silence between requests as well as a
        // slow sender.
        stream.expires_after(idleTimeout);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        auto req = parser.release();
        if (websocket::is_upgrade(req)) {
          if (req.target().substr(0, req.target().find('?')) == "/bridge" && upgradeAllowed(req)) {
            stream.expires_never();
            // A bridge connection lasts as long as its tab, so its place is given back here;
            // otherwise open tabs would use up maxConnections.
            slot.release();
            co_await bridgeSession(stream.release_socket(), std::move(req));
            co_return;
          }
          auto res = plain(http::status::forbidden, req.version(), "Acceso denegado");
          res.keep_alive(false);
          co_await http::async_write(stream, res, asio::use_awaitable);
          break;
        }
        auto res = respond(req);
        stream.expires_after(idleTimeout);
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!res.keep_alive()) break;
      }
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    } catch (const std::exception&) {
      // The browser went away, stayed silent too long or sent something unreadable: drop it.
    }
  }

  // Browsers state the page's origin in a WebSocket handshake, so a page from elsewhere fails the
  // first test. A request without the header is refused too, and the secret must match as well.
  bool upgradeAllowed(const http::request<http::string_body>& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end() || it->value() != origin) return false;
    return secretMatches(secret, queryValue(req.target(), "secret"));
  }

  http::response<http::string_body> respond(const http::request<http::string_body>& req) const {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = plain(http::status::method_not_allowed, req.version(), "Método no permitido");
      res.keep_alive(req.keep_alive());
      return res;
    }
    auto asset = serveAsset(req.target());
    http::response<http::string_body> res;
    if (!asset) {
      res = plain(http::status::not_found, req.version(), "No encontrado");
    } else if (asset->contentType.rfind("text/html", 0) == 0 &&
               !secretMatches(secret, queryValue(req.target(), "secret"))) {
      // The page itself is what opens the bridge; without this run's secret it is not served.
      res = plain(http::status::forbidden, req.version(), "Acceso denegado");
    } else {
      res = http::response<http::string_body>{http::status::ok, req.version()};
      res.set(http::field::content_type, asset->contentType);
      res.set("X-Content-Type-Options", "nosniff");
      // A prefix test, so "text/html; charset=utf-8" counts as HTML as well.
      if (asset->contentType.rfind("text/html", 0) == 0) res.set(http::field::cache_control, "no-store");
      res.body() = std::move(asset->body);
      res.prepare_payload();
      // Cleared after prepare_payload, so the answer to HEAD keeps the Content-Length that GET
      // would give.
      if (req.method() == http::verb::head) res.body().clear();
    }
    res.keep_alive(req.keep_alive());
    return res;
  }

  Task<void> bridgeSession(tcp::socket socket, http::request<http::string_body> req) {
    auto s = std::make_shared<Socket>(std::move(socket));
    s->ws.read_message_max(kMaxMessage);
    // Takes the request that serve() has already read; the handshake is no longer on the socket to
    // be read again.
    co_await s->ws.async_accept(req, asio::use_awaitable);

    // The newest tab is the live view: topic states and events go to it.
    live = s;
    // The callbacks given to the bridge hold the tab weakly: a late reply for a tab that is gone
    // is dropped, and the bridge does not keep its Socket alive.
    std::weak_ptr<Socket> weak = s;
    bridge.setEventSink(
        [weak](std::string json) {
          if (auto t = weak.lock()) t->send(std::move(json));
        },
        true);
    const bridge::Caller caller{true, true, origin + "/"};
    try {
      for (;;) {
        beast::flat_buffer buffer;
        co_await s->ws.async_read(buffer, asio::use_awaitable);
        // Replies go to the tab that asked, even when a newer tab has taken over the events.
        bridge.receive(beast::buffers_to_string(buffer.data()), caller, [weak](std::string reply) {
          if (auto t = weak.lock()) t->send(std::move(reply));
        });
      }
    } catch (const std::exception&) {
    }
    s->closed = true;
    // Only the live tab may remove the sink. If tab A opens, then B, and A closes, live is B, so B
    // keeps its events.
    if (live.lock() == s) bridge.setEventSink(nullptr);
  }
};

BrowserHost::BrowserHost(bridge::Bridge& bridge, Options options)
    : impl_(std::make_shared<Impl>(bridge, std::move(options))) {
  std::string origin = impl_->origin;
  // The origin is captured by value, so the check does not depend on impl_.
  bridge.setPermission([origin](const bridge::Caller& c) { return bridge::isBuiltInDocument(c, origin); });
}

// Uses the bridge, which must therefore outlive this object.
BrowserHost::~BrowserHost() {
  impl_->bridge.setEventSink(nullptr);
  impl_->bridge.setPermission(nullptr);
}

std::uint16_t BrowserHost::port() const { return impl_->port; }
std::string BrowserHost::origin() const { return impl_->origin; }
std::string BrowserHost::url() const { return impl_->origin + "/?secret=" + impl_->secret; }
const std::string& BrowserHost::secret() const { return impl_->secret; }

// Blocks until a signal or stop() ends the loop; a signal leaves the exit code as it was, 0 by
// default.
int BrowserHost::run() {
  // A raw pointer, because the handler is stored in Impl's own io_context and a shared one would
  // make Impl own itself.
  impl_->signals.async_wait([self = impl_.get()](beast::error_code ec, int) {
    if (!ec) self->io.stop();
  });
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  // The constructor has already called listen(), so a browser that opens this address at once is
  // queued until the loop accepts it.
  std::cout << url() << std::endl;
  impl_->io.run();
  return impl_->exitCode.load();
}

// Can be called from another thread: the code is stored first, then the closing is posted so that
// the acceptor is touched on the host thread. The handler shares ownership of Impl until it has
// run.
void BrowserHost::stop(int exitCode) {
  impl_->exitCode = exitCode;
  asio::post(impl_->io, [self = impl_] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
    self->io.stop();
  });
}

}  // namespace tallix::shell
