// Boost.Asio's C++20 coroutines over Windows sockets and timers, as the till's
// runtime uses them.
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> echoOnce(tcp::acceptor& acceptor) {
  tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
  std::string line;
  co_await asio::async_read_until(peer, asio::dynamic_buffer(line), '\n', asio::use_awaitable);
  co_await asio::async_write(peer, asio::buffer("eco: " + line), asio::use_awaitable);
}

asio::awaitable<std::string> askOnce(tcp::endpoint server) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor, std::chrono::milliseconds(20));
  co_await pause.async_wait(asio::use_awaitable);
  tcp::socket socket(executor);
  co_await socket.async_connect(server, asio::use_awaitable);
  co_await asio::async_write(socket, asio::buffer(std::string("hola señor\n")), asio::use_awaitable);
  std::string reply;
  co_await asio::async_read_until(socket, asio::dynamic_buffer(reply), '\n', asio::use_awaitable);
  co_return reply;
}

TEST(WindowsAsio, CoroutinesTalkOverLoopback) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string reply;
  asio::co_spawn(io, echoOnce(acceptor), asio::detached);
  asio::co_spawn(io, askOnce(acceptor.local_endpoint()), [&](std::exception_ptr e, std::string r) {
    if (e) std::rethrow_exception(e);
    reply = std::move(r);
  });
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(reply, "eco: hola señor\n");
}

TEST(WindowsAsio, ExceptionsCrossCoroutineFrames) {
  asio::io_context io;
  std::string caught;
  auto failing = []() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
    throw std::runtime_error("Sin conexión");
  };
  asio::co_spawn(io, failing(), [&](std::exception_ptr e, int) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  });
  io.run();
  EXPECT_EQ(caught, "Sin conexión");
}

}  // namespace
