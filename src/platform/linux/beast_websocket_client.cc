// The WebSocket client on Boost.Beast, TLS by OpenSSL with the system's CA
// store, on the caller's executor.
#include <deque>
#include <optional>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/websocket_client.h"
#include "platform/websocket_url.h"

namespace tallix::platform {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Shared by the client and its coroutines, so streams, buffer and queue survive a client destroyed
// in the middle of an operation.
struct Impl {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Impl(asio::any_io_executor e) : ex(e), tlsContext(ssl::context::tls_client) {}

  asio::any_io_executor ex;
  ssl::context tlsContext;
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;
  beast::flat_buffer buffer;
  std::deque<std::string> outbox;
  bool writing = false;
  bool open = false;
  // Set only while close() waits for the writer to finish.
  std::shared_ptr<Event> drained;

  // Runs f on whichever stream connect() created. One has to exist: read() checks for that, while
  // send() and close() rely on open.
  template <class F>
  auto visit(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  // Drops the TCP connection without a close frame, which makes pending reads and writes end with
  // an error. The stream objects stay, as those operations may still use them.
  void closeLowest() {
    beast::error_code ec;
    if (plain) beast::get_lowest_layer(*plain).socket().close(ec);
    if (secure) beast::get_lowest_layer(*secure).socket().close(ec);
    open = false;
  }
};

class BeastWebSocketClient final : public WebSocketClient {
 public:
  explicit BeastWebSocketClient(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(ex)) {}
  ~BeastWebSocketClient() override { abort(); }

  bool isOpen() const override { return impl_->open; }

  // Resolves the name, connects, does the TLS handshake if the URL asks for it, then the WebSocket
  // handshake. A failure at any step throws and leaves open false.
  Task<void> connect(std::string url) override {
    auto impl = impl_;
    auto parsed = parseWebSocketUrl(url);
    tcp::resolver resolver(impl->ex);
    auto endpoints = co_await resolver.async_resolve(parsed.host, parsed.port, asio::use_awaitable);
    std::string hostHeader = parsed.host + ":" + parsed.port;
    if (parsed.tls) {
      impl->tlsContext.set_default_verify_paths();
      impl->tlsContext.set_verify_mode(ssl::verify_peer);
      impl->secure = std::make_unique<Impl::Secure>(impl->ex, impl->tlsContext);
      auto& ws = *impl->secure;
      co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
      // The server name has to be set before the handshake, so that a server with several hosts
      // can choose the matching certificate.
      if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), parsed.host.c_str())) {
        throw boost::system::system_error(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      }
      // verify_peer checks the certificate's chain; this callback adds the check that it was
      // issued for the requested host.
      ws.next_layer().set_verify_callback(ssl::host_name_verification(parsed.host));
      co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      co_await ws.async_handshake(hostHeader, parsed.target, asio::use_awaitable);
      ws.text(true);
    } else {
      impl->plain = std::make_unique<Impl::Plain>(impl->ex);
      auto& ws = *impl->plain;
      co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      co_await ws.async_handshake(hostHeader, parsed.target, asio::use_awaitable);
      ws.text(true);
    }
    impl->open = true;
  }

  // Returns one whole message. Only one read may run at a time, since they share the buffer; a
  // write may overlap it.
  Task<std::string> read() override {
    auto impl = impl_;
    if (!impl->plain && !impl->secure) throw std::logic_error("WebSocket not connected");
    // async_read appends, so without this the previous message would be returned again in front of
    // the new one.
    impl->buffer.clear();
    try {
      co_await impl->visit([&](auto& ws) { return ws.async_read(impl->buffer, asio::use_awaitable); });
    } catch (...) {
      // Closed or broken: no longer open, whoever ended it.
      impl->open = false;
      throw;
    }
    co_return beast::buffers_to_string(impl->buffer.data());
  }

  // Queues the text and returns without waiting. Text sent while the connection is not open is
  // dropped silently.
  void send(std::string text) override {
    auto impl = impl_;
    if (!impl->open) return;
    impl->outbox.push_back(std::move(text));
    // The stream allows one write at a time, so a single coroutine drains the queue. Of three
    // quick sends, the first starts it and the other two only queue, which keeps their order.
    if (impl->writing) return;
    impl->writing = true;
    asio::co_spawn(
        impl->ex,
        [impl]() -> Task<void> {
          while (!impl->outbox.empty() && impl->open) {
            // Moved into the coroutine's frame because the write needs the bytes to stay in place
            // until it ends.
            std::string message = std::move(impl->outbox.front());
            impl->outbox.pop_front();
            co_await impl->visit(
                [&](auto& ws) { return ws.async_write(asio::buffer(message), asio::use_awaitable); });
          }
        },
        [impl](std::exception_ptr e) {
          impl->writing = false;
          if (e) {
            // After a failed write the rest of the queue is given up, and closing the socket makes
            // a waiting read fail too.
            impl->outbox.clear();
            impl->closeLowest();
          }
          // Wakes close() after success and failure alike; the exchange ensures that an event is
          // set only once.
          if (auto d = std::exchange(impl->drained, nullptr)) d->set();
        });
  }

  Task<void> close() override {
    auto impl = impl_;
    if (!impl->open) co_return;
    // Let queued messages (a leave) go out before the close frame.
    if (impl->writing) {
      auto drained = std::make_shared<Event>(impl->ex);
      impl->drained = drained;
      co_await drained->wait();
    }
    // A failed write or abort() may have ended the connection during the wait.
    if (!impl->open) co_return;
    // Cleared before the close frame goes out, so that send() accepts nothing more and a repeated
    // close() returns at once.
    impl->open = false;
    try {
      co_await impl->visit(
          [&](auto& ws) { return ws.async_close(websocket::close_code::normal, asio::use_awaitable); });
    } catch (...) {
    }
    // The socket is released even when the closing handshake failed.
    impl->closeLowest();
  }

  void abort() override { impl_->closeLowest(); }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace

// The client starts unconnected; connect() has to succeed before send() has any effect.
std::shared_ptr<WebSocketClient> makeWebSocketClient(asio::any_io_executor ex) {
  return std::make_shared<BeastWebSocketClient>(ex);
}

}  // namespace tallix::platform
