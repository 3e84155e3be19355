/*
 * Runs a WebSocket connection over Boost.Beast, with either a plain or a TLS stream held in a
 * shared Impl. Coroutines and completion handlers keep their own pointer to that Impl, so it
 * outlives the client object while they are suspended. A successful connect opens the way for
 * send, which queues text for a single writer coroutine, and close waits for that writer before
 * the closing handshake. Nothing here takes a lock, so calls and the executor's work must not run
 * at the same time.
 */
#include "runtime/websocket_client.h"

#include <deque>
#include <optional>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tallix {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

struct ParsedUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

ParsedUrl parseWsUrl(const std::string& url) {
  ParsedUrl p;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    p.tls = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    throw std::invalid_argument("unsupported WebSocket URL scheme");
  }
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  p.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!p.target.empty() && p.target[0] == '?') p.target = "/" + p.target;
  if (authority.empty() || authority.find('@') != std::string::npos) throw std::invalid_argument("bad WebSocket URL");
  // An IPv6 address has colons of its own, so its brackets mark where the host ends: "[::1]:9000"
  // gives "::1" and "9000".
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("bad WebSocket URL");
    p.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') p.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    p.host = authority.substr(0, colon);
    if (colon != std::string::npos) p.port = authority.substr(colon + 1);
  }
  if (p.port.empty()) p.port = p.tls ? "443" : "80";
  return p;
}

}  // namespace

struct WebSocketClient::Impl {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Impl(asio::any_io_executor e) : ex(e), tlsContext(ssl::context::tls_client) {}

  asio::any_io_executor ex;
  ssl::context tlsContext;
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;
  beast::flat_buffer buffer;
  std::deque<std::string> outbox;
  // True from the moment send starts a writer until that writer's completion handler runs.
  bool writing = false;
  bool open = false;
  // Set by close while it waits for the writer; null when nobody waits.
  std::shared_ptr<Event> drained;

  // One stream must exist before this is called. The callable has to return the same type for both
  // streams, since the two returns share one deduced type.
  template <class F>
  auto visit(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  // Closes the TCP socket without any closing handshake, which makes pending operations fail.
  // Errors are ignored, and before connect there is no stream to close.
  void closeLowest() {
    beast::error_code ec;
    if (plain) beast::get_lowest_layer(*plain).socket().close(ec);
    if (secure) beast::get_lowest_layer(*secure).socket().close(ec);
    open = false;
  }
};

WebSocketClient::WebSocketClient(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(ex)) {}

WebSocketClient::~WebSocketClient() { abort(); }

bool WebSocketClient::isOpen() const { return impl_->open; }

Task<void> WebSocketClient::connect(std::string url) {
  auto impl = impl_;
  auto parsed = parseWsUrl(url);
  tcp::resolver resolver(impl->ex);
  auto endpoints = co_await resolver.async_resolve(parsed.host, parsed.port, asio::use_awaitable);
  std::string hostHeader = parsed.host + ":" + parsed.port;
  if (parsed.tls) {
    impl->tlsContext.set_default_verify_paths();
    impl->tlsContext.set_verify_mode(ssl::verify_peer);
    impl->secure = std::make_unique<Impl::Secure>(impl->ex, impl->tlsContext);
    auto& ws = *impl->secure;
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
    // The server name travels in the first TLS message, so it must be set before the handshake.
    // The host name check below must be in place by then too, or the certificate would be accepted
    // for another host.
    if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), parsed.host.c_str())) {
      throw boost::system::system_error(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    }
    ws.next_layer().set_verify_callback(ssl::host_name_verification(parsed.host));
    co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    co_await ws.async_handshake(hostHeader, parsed.target, asio::use_awaitable);
    ws.text(true);
  } else {
    impl->plain = std::make_unique<Impl::Plain>(impl->ex);
    auto& ws = *impl->plain;
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
    // These timeouts also bound the WebSocket handshake, so they are set before it starts.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    co_await ws.async_handshake(hostHeader, parsed.target, asio::use_awaitable);
    ws.text(true);
  }
  // Set last, so send drops its text until the handshake has succeeded.
  impl->open = true;
}

Task<std::string> WebSocketClient::read() {
  auto impl = impl_;
  if (!impl->plain && !impl->secure) throw std::logic_error("WebSocket not connected");
  // async_read appends to the buffer; without clearing it, a message would start with the previous
  // one.
  impl->buffer.clear();
  co_await impl->visit([&](auto& ws) { return ws.async_read(impl->buffer, asio::use_awaitable); });
  co_return beast::buffers_to_string(impl->buffer.data());
}

void WebSocketClient::send(std::string text) {
  auto impl = impl_;
  if (!impl->open) return;
  impl->outbox.push_back(std::move(text));
  // Beast allows one write at a time on a stream. A running writer picks up the new text itself,
  // and the flag is raised before the spawn so that a second send cannot start another.
  if (impl->writing) return;
  impl->writing = true;
  asio::co_spawn(
      impl->ex,
      [impl]() -> Task<void> {
        while (!impl->outbox.empty() && impl->open) {
          // The text moves into the coroutine's frame because its bytes must stay in place until
          // the write ends.
          std::string message = std::move(impl->outbox.front());
          impl->outbox.pop_front();
          co_await impl->visit([&](auto& ws) { return ws.async_write(asio::buffer(message), asio::use_awaitable); });
        }
      },
      [impl](std::exception_ptr e) {
        impl->writing = false;
        if (e) {
          // After a failed write the rest of the queue is dropped, and closing the socket makes a
          // waiting read fail, which is how the caller learns of it.
          impl->outbox.clear();
          impl->closeLowest();
        }
        if (auto d = std::exchange(impl->drained, nullptr)) d->set();
      });
}

Task<void> WebSocketClient::close() {
  auto impl = impl_;
  if (!impl->open) co_return;
  // Let queued messages (a leave) go out before the close frame.
  if (impl->writing) {
    auto drained = std::make_shared<Event>(impl->ex);
    impl->drained = drained;
    co_await drained->wait();
  }
  // While this waited, a failed write or an abort may have closed the connection.
  if (!impl->open) co_return;
  // Cleared before the closing handshake so that later sends are dropped instead of writing behind
  // the close frame.
  impl->open = false;
  try {
    co_await impl->visit(
        [&](auto& ws) { return ws.async_close(websocket::close_code::normal, asio::use_awaitable); });
  } catch (...) {
  }
  impl->closeLowest();
}

void WebSocketClient::abort() { impl_->closeLowest(); }

std::string maskUrlSecrets(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  std::string query = url.substr(q + 1);
  size_t pos = 0;
  bool first = true;
  // Letting pos equal the size keeps a trailing "&", which leaves one last empty part.
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = part.find('=');
    std::string name = part.substr(0, eq);
    if (!first) out += "&";
    first = false;
    if (eq != std::string::npos && (name == "apikey" || name == "access_token" || name == "token")) {
      out += name + "=***";
    } else {
      out += part;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

}  // namespace tallix
