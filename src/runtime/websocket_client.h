#pragma once
// A WebSocket client (text frames) for ws:// and wss:// URLs, running on the
// caller's executor. TLS peers are verified against the system's CA store and
// the URL's host name. Writes are queued, so several coroutines may send.
#include <memory>
#include <string>

#include "runtime/async.h"

namespace tallix {

class WebSocketClient {
 public:
  explicit WebSocketClient(asio::any_io_executor ex);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Fails with a boost::system::system_error or std::invalid_argument.
  Task<void> connect(std::string url);
  // The next text message; fails when the connection closes or breaks.
  Task<std::string> read();
  // Queued behind earlier writes; a write failure shows up as a failed read.
  void send(std::string text);
  // Sends what is queued, then a normal close.
  Task<void> close();
  // Drops the connection at once; pending operations fail.
  void abort();
  bool isOpen() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The URL with the values of its key and token query parameters (apikey,
// access_token, token) replaced by "***", for log lines.
std::string maskUrlSecrets(const std::string& url);

}  // namespace tallix
