#pragma once
// The devserver's network side: HTTP/1.1 on 127.0.0.1 (Beast, C++20
// coroutines on one thread), the Realtime WebSocket, and the fault injection
// the dev controls ask for.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <set>
#include <string>

#include "api.h"
#include "faults.h"

namespace tallix::devserver {

class RealtimeSession;

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, Api& api, std::string anonKey, bool devControls);
  // Binds 127.0.0.1:port (0 picks a free port) and answers the bound port.
  unsigned short listen(unsigned short port);
  void start();
  void stop();

  // Sends a Realtime broadcast to every client joined to the channel.
  void broadcast(const std::string& channel, const Json& payload);

 private:
  friend class RealtimeSession;
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  ApiResponse devControl(const ApiRequest& request);

  boost::asio::io_context& io_;
  Api& api_;
  std::string anonKey_;
  bool devControls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  FaultTable faults_;
  std::set<std::shared_ptr<RealtimeSession>> realtime_;
};

}  // namespace tallix::devserver
