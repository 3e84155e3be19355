/*
 * Serves requests one at a time on its own thread, each connection being accepted, read, answered
 * and closed. The test thread changes the answers and reads the record through the same mutex.
 * Shutdown sets a flag, makes one connection to release the accept and joins the thread.
 */
#pragma once
// A loopback HTTP server for the updater tests: fixed answers per path, and a
// record of the paths asked for.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tallix::testing {

class StaticHttpServer {
 public:
  // Port 0 has the system pick a free port. The thread starts in the body, once the flag, mutex
  // and maps declared after thread_ exist.
  StaticHttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~StaticHttpServer() {
    // Set before the connection below, so the loop sees the flag when accept returns and leaves.
    stopping_ = true;
    boost::system::error_code ec;
    // Wake the blocking accept with one last connection.
    boost::asio::ip::tcp::socket s(io_);
    s.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  void set(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, std::move(body)};
  }
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      std::string path(req.target());
      // A path with no answer set gets 404.
      std::pair<int, std::string> answer{404, "not found"};
      {
        // Held while the answer is copied, not during the write, so a slow client can't block
        // set().
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.first), req.version()};
      res.set(http::field::content_type, "application/octet-stream");
      res.keep_alive(false);
      res.body() = answer.second;
      // Derives Content-Length from the body, so it has to follow the body's assignment.
      res.prepare_payload();
      http::write(socket, res, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> requested_;
};

}  // namespace tallix::testing
