// The WebSocket client on WinHTTP: the system's TLS, proxy settings and
// certificate store. WinHTTP's calls block, so each connection runs them on two
// threads of its own (one receives, one sends) that hand every result to the
// core's executor; the core thread never waits on them. Closing the handles
// is how a blocked call is cancelled.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/websocket_client.h"
#include "platform/websocket_url.h"
#include "platform/windows/win_text.h"
#include "runtime/build_settings.h"

// After Boost.Asio, which needs winsock2.h ahead of windows.h.
#include <windows.h>
#include <winhttp.h>

namespace tallix::platform {
namespace {

using windows::wide;

// Each step of the opening handshake (name look-up, connection, TLS, upgrade
// answer) and each send is bounded; an idle connection is not: the caller's
// heartbeat finds a dead one.
constexpr DWORD kStepLimitMs = 30000;
constexpr size_t kMessageLimit = 16 * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;
// How long a normal close waits for the server's close frame.
constexpr auto kCloseLimit = std::chrono::seconds(5);

std::system_error win32Error(DWORD code, const char* what) {
  return std::system_error(static_cast<int>(code), windows::win32Category(), what);
}

struct Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::any_io_executor e) : core(std::move(e)) {}
  asio::any_io_executor core;

  // ---- shared with the threads, under m
  std::mutex m;
  bool dropped = false;  // aborted: the threads hand nothing more to the core
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  HINTERNET socket = nullptr;
  struct Outgoing {
    std::string text;
    bool closeFrame = false;
    std::shared_ptr<ExternalWork::Scope> work;  // counted until the core hears it went
  };
  std::deque<Outgoing> queue;
  bool senderStop = false;
  std::condition_variable wake;

  // ---- core thread only
  bool started = false;
  bool connectDone = false;
  std::exception_ptr connectError;
  bool open = false;
  std::deque<std::string> inbox;
  std::optional<std::system_error> ended;
  std::vector<std::shared_ptr<Event>> waiters;  // a pending connect, read or close
  size_t unsent = 0;
  std::shared_ptr<Event> drained;

  // Runs fn on the core thread, unless the connection was dropped. Posting
  // under the lock: once abort() has returned, nothing reaches the core.
  template <class F>
  void toCore(F fn) {
    std::lock_guard lock(m);
    if (!dropped) asio::post(core, std::move(fn));
  }

  // Keeps a new handle, or closes it when the connection was dropped meanwhile.
  bool keep(HINTERNET Impl::*slot, HINTERNET h) {
    std::lock_guard lock(m);
    if (dropped) {
      WinHttpCloseHandle(h);
      return false;
    }
    this->*slot = h;
    return true;
  }

  void closeHandlesLocked() {
    for (HINTERNET* h : {&socket, &request, &connection, &session}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
  }

  // ---- core side
  void wakeCore() {
    for (auto& e : std::exchange(waiters, {})) e->set();
  }
  void end(std::system_error why) {
    open = false;
    if (!ended) ended = std::move(why);
    wakeCore();
  }
  void sentOne() {
    if (unsent > 0) --unsent;
    if (unsent == 0)
      if (auto d = std::exchange(drained, nullptr)) d->set();
  }
  Task<void> arrivalOrEnd() {
    auto e = std::make_shared<Event>(core);
    waiters.push_back(e);
    co_await e->wait();
  }

  // ---- the receiving thread: the handshake, then every message
  void run(WebSocketUrl url, std::shared_ptr<ExternalWork::Scope> work) {
    auto self = shared_from_this();
    HINTERNET ws = nullptr;
    try {
      ws = handshake(url);
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      toCore([self, error, work] {
        self->connectDone = true;
        self->connectError = error;
        self->wakeCore();
      });
      std::lock_guard lock(m);
      closeHandlesLocked();
      return;
    }
    toCore([self, work] {
      self->connectDone = true;
      self->wakeCore();
    });
    work.reset();
    std::thread([self] { self->sendLoop(); }).detach();

    std::string message;
    std::string chunk(kChunk, '\0');
    std::system_error why = win32Error(0, "");
    for (;;) {
      DWORD got = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
      DWORD rc = WinHttpWebSocketReceive(ws, chunk.data(), static_cast<DWORD>(chunk.size()), &got, &type);
      if (rc != NO_ERROR) {
        why = win32Error(rc, "WebSocket receive");
        break;
      }
      if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        why = std::system_error(std::make_error_code(std::errc::connection_aborted), "WebSocket closed by the server");
        break;
      }
      message.append(chunk.data(), got);
      if (message.size() > kMessageLimit) {
        why = std::system_error(std::make_error_code(std::errc::message_size), "WebSocket message too large");
        break;
      }
      if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        toCore([self, text = std::move(message)]() mutable {
          self->inbox.push_back(std::move(text));
          self->wakeCore();
        });
        message.clear();
      }
    }
    toCore([self, why] { self->end(why); });
    std::lock_guard lock(m);
    senderStop = true;
    closeHandlesLocked();
    wake.notify_all();
  }

  HINTERNET handshake(const WebSocketUrl& url) {
    const std::wstring agent = wide(build::kProductName);
    HINTERNET s = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    // Before Windows 8.1 (and under wine): the proxy set for WinHTTP.
    if (!s)
      s = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s) throw win32Error(GetLastError(), "WinHttpOpen");
    if (!keep(&Impl::session, s)) throw aborted();
    WinHttpSetTimeouts(s, kStepLimitMs, kStepLimitMs, kStepLimitMs, kStepLimitMs);

    HINTERNET c = WinHttpConnect(s, wide(url.host).c_str(), static_cast<INTERNET_PORT>(std::stoi(url.port)), 0);
    if (!c) throw win32Error(GetLastError(), "WebSocket connection");
    if (!keep(&Impl::connection, c)) throw aborted();

    HINTERNET r = WinHttpOpenRequest(c, L"GET", wide(url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, url.tls ? WINHTTP_FLAG_SECURE : 0);
    if (!r) throw win32Error(GetLastError(), "WebSocket request");
    if (!keep(&Impl::request, r)) throw aborted();
    if (!WinHttpSetOption(r, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
      throw win32Error(GetLastError(), "WebSocket upgrade option");
    if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      throw win32Error(GetLastError(), "WebSocket connection");
    if (!WinHttpReceiveResponse(r, nullptr)) throw win32Error(GetLastError(), "WebSocket handshake");
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      throw win32Error(GetLastError(), "WebSocket handshake");
    if (status != 101)
      throw std::system_error(std::make_error_code(std::errc::protocol_error),
                              "WebSocket upgrade refused with HTTP " + std::to_string(status));
    HINTERNET w = WinHttpWebSocketCompleteUpgrade(r, 0);
    if (!w) throw win32Error(GetLastError(), "WebSocket upgrade");
    if (!keep(&Impl::socket, w)) throw aborted();
    // A quiet connection is not a broken one (as with Beast's client).
    DWORD unlimited = 0;
    WinHttpSetOption(w, WINHTTP_OPTION_RECEIVE_TIMEOUT, &unlimited, sizeof(unlimited));
    {
      // The request's work is done; the socket handle lives on its own.
      std::lock_guard lock(m);
      if (request) WinHttpCloseHandle(request);
      request = nullptr;
    }
    return w;
  }

  static std::system_error aborted() {
    return std::system_error(std::make_error_code(std::errc::operation_canceled), "WebSocket aborted");
  }

  // ---- the sending thread: the queue in order, then a close frame if asked
  void sendLoop() {
    auto self = shared_from_this();
    for (;;) {
      Outgoing item;
      HINTERNET ws = nullptr;
      {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return senderStop || !queue.empty(); });
        if (senderStop || !socket) break;
        item = std::move(queue.front());
        queue.pop_front();
        ws = socket;
      }
      DWORD rc = item.closeFrame
                     ? WinHttpWebSocketShutdown(ws, static_cast<USHORT>(WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS),
                                                nullptr, 0)
                     : WinHttpWebSocketSend(ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, item.text.data(),
                                            static_cast<DWORD>(item.text.size()));
      toCore([self, work = std::move(item.work)] { self->sentOne(); });
      if (rc != NO_ERROR) {
        // As a broken connection: the receiving thread fails and reports it.
        std::lock_guard lock(m);
        if (socket) WinHttpCloseHandle(socket);
        socket = nullptr;
        break;
      }
    }
    // What stays queued is never sent; a close waiting for it goes on.
    toCore([self] {
      self->unsent = 1;
      self->sentOne();
    });
  }

  // ---- abort, from the core thread
  void drop() {
    {
      std::lock_guard lock(m);
      dropped = true;
      senderStop = true;
      queue.clear();
      closeHandlesLocked();
      wake.notify_all();
    }
    end(aborted());
    unsent = 1;
    sentOne();
  }
};

class WinHttpWebSocketClient final : public WebSocketClient {
 public:
  explicit WinHttpWebSocketClient(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(ex)) {}
  ~WinHttpWebSocketClient() override { abort(); }

  bool isOpen() const override { return impl_->open; }

  Task<void> connect(std::string url) override {
    auto impl = impl_;
    auto parsed = parseWebSocketUrl(url);
    if (impl->started) throw std::logic_error("WebSocket already connected");
    impl->started = true;
    auto work = std::make_shared<ExternalWork::Scope>();
    std::thread([impl, parsed, work]() mutable { impl->run(std::move(parsed), std::move(work)); }).detach();
    while (!impl->connectDone && !impl->ended) co_await impl->arrivalOrEnd();
    if (impl->connectError) std::rethrow_exception(impl->connectError);
    if (impl->ended) throw *impl->ended;
    impl->open = true;
  }

  Task<std::string> read() override {
    auto impl = impl_;
    if (!impl->started) throw std::logic_error("WebSocket not connected");
    for (;;) {
      if (!impl->inbox.empty()) {
        std::string text = std::move(impl->inbox.front());
        impl->inbox.pop_front();
        co_return text;
      }
      if (impl->ended) throw *impl->ended;
      co_await impl->arrivalOrEnd();
    }
  }

  void send(std::string text) override {
    auto& impl = *impl_;
    if (!impl.open) return;
    ++impl.unsent;
    std::lock_guard lock(impl.m);
    impl.queue.push_back({std::move(text), false, std::make_shared<ExternalWork::Scope>()});
    impl.wake.notify_all();
  }

  Task<void> close() override {
    auto impl = impl_;
    if (!impl->open) co_return;
    // Queued messages (a leave) go out before the close frame.
    if (impl->unsent > 0) {
      auto drained = std::make_shared<Event>(impl->core);
      impl->drained = drained;
      co_await drained->wait();
    }
    if (!impl->open) co_return;
    impl->open = false;
    {
      std::lock_guard lock(impl->m);
      impl->queue.push_back({{}, true, nullptr});
      impl->wake.notify_all();
    }
    auto serverClosed = [](std::shared_ptr<Impl> impl) -> Task<void> {
      while (!impl->ended) co_await impl->arrivalOrEnd();
    };
    co_await raceTimeoutVoid(serverClosed(impl), kCloseLimit);
    impl->drop();
  }

  void abort() override { impl_->drop(); }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace

std::shared_ptr<WebSocketClient> makeWebSocketClient(asio::any_io_executor ex) {
  return std::make_shared<WinHttpWebSocketClient>(ex);
}

}  // namespace tallix::platform
