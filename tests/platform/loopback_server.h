/*
 * Runs a blocking accept loop on a thread of its own and serves one connection at a time, with
 * successive requests on it while the client keeps it alive. A request goes from the socket into a
 * list guarded by the mutex, waits on the condition variable while answers are held, and then
 * reaches the handler on the server's thread. The destructor wakes that thread from its wait, its
 * read or its accept before joining it.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: it records every
// request and answers with whatever the test's handler returns. Optionally it
// holds answers back until released, so a test can act while a request is in
// flight.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tallix::testing {

class LoopbackServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    // Started in the body, not the initializer list: stopping_, mutex_ and current_ are declared
    // after thread_, and serve() uses them at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    release();
    {
      std::lock_guard lock(mutex_);
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    // Wake the blocking accept.
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket s(io);
      s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    } catch (...) {
    }
    thread_.join();
  }

  unsigned short port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  int connections() const { return connections_.load(); }
  int requestCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // While held, a request is recorded but its answer waits for release().
  void hold() { held_ = true; }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }

  static Response answer(unsigned status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Response r{static_cast<boost::beast::http::status>(status), 11};
    for (auto& [k, v] : headers) r.set(k, v);
    r.body() = std::move(body);
    r.prepare_payload();
    return r;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // The connection the destructor makes to wake accept ends here, before the counter, so
      // connections() does not include it.
      if (ec || stopping_) continue;
      ++connections_;
      {
        std::lock_guard lock(mutex_);
        current_ = socket.native_handle();
      }
      // Lives as long as the connection: a read may take in bytes of the next request, and they
      // must still be there for the next turn.
      boost::beast::flat_buffer buffer;
      for (;;) {
        Request req;
        boost::beast::http::read(socket, buffer, req, ec);
        if (ec) break;
        {
          std::unique_lock lock(mutex_);
          requests_.push_back(req);
          // Waiting gives the mutex up, so requestCount() and requests() work while an answer is
          // held.
          cv_.wait(lock, [&] { return !held_ || stopping_; });
        }
        if (stopping_) break;
        Response res = handler_(req);
        // The request decides whether the connection stays open, whatever the handler put in its
        // response.
        res.keep_alive(req.keep_alive());
        boost::beast::http::write(socket, res, ec);
        if (ec || !req.keep_alive()) break;
      }
      {
        std::lock_guard lock(mutex_);
        // Cleared before the socket closes, so the destructor cannot shut down a descriptor number
        // that has since been reused.
        current_ = -1;
      }
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int current_ = -1;
  std::vector<Request> requests_;
};

}  // namespace tallix::testing
