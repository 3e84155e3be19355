#pragma once
// A WebSocket client (text frames) for ws:// and wss:// URLs, completing on
// the caller's executor. TLS peers are verified against the system's
// certificate store and the URL's host name. Writes are queued, so several
// coroutines may send.
#include <memory>
#include <string>

#include "runtime/async.h"

namespace tallix::platform {

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  // Fails with std::invalid_argument for a URL it cannot use, with a
  // std::system_error or boost::system::system_error for the connection.
  virtual Task<void> connect(std::string url) = 0;
  // The next message; fails when the connection closes or breaks.
  virtual Task<std::string> read() = 0;
  // Queued behind earlier writes; a write failure shows up as a failed read.
  virtual void send(std::string text) = 0;
  // Sends what is queued, then a normal close.
  virtual Task<void> close() = 0;
  // Drops the connection at once; pending operations fail.
  virtual void abort() = 0;
  virtual bool isOpen() const = 0;
};

// Beast over OpenSSL on Linux, WinHTTP (the system's TLS) on Windows.
std::shared_ptr<WebSocketClient> makeWebSocketClient(asio::any_io_executor ex);

}  // namespace tallix::platform
