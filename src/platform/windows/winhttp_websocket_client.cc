// The WebSocket client on WinHTTP: the system's TLS, proxy settings and
// certificate store. WinHTTP runs in its asynchronous mode: every WinHTTP call
// is made on the core thread and returns at once; completions arrive on
// WinHTTP's threads and are handed to the core. Closing a handle cancels what
// is pending on it, so an abort never waits on the network.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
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
constexpr DWORD kChunk = 64 * 1024;
// How long a normal close waits for the server's close frame.
constexpr auto kCloseLimit = std::chrono::seconds(5);

std::system_error win32Error(DWORD code, const char* what) {
  return std::system_error(static_cast<int>(code), windows::win32Category(), what);
}
std::system_error aborted() {
  return std::system_error(std::make_error_code(std::errc::operation_canceled), "WebSocket aborted");
}

// What a WinHTTP callback reports, as the core needs it.
struct Completion {
  enum Kind { RequestSent, Headers, Received, Sent, Failed } kind = Failed;
  bool onSocket = false;  // the WebSocket handle, not the upgrade request
  DWORD bytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
  DWORD error = 0;
  DWORD operation = 0;  // of a failure: the API (request) or the operation (socket)
};

class Impl;

// The part WinHTTP's threads see. Each handle's context owns a reference, let
// go at HANDLE_CLOSING, so the buffers outlive every pending operation even
// when the client is long gone.
struct Link {
  explicit Link(asio::any_io_executor e) : core(std::move(e)) {}
  asio::any_io_executor core;
  std::weak_ptr<Impl> owner;
  std::mutex m;
  bool dropped = false;  // aborted: nothing more reaches the core
  std::vector<char> in = std::vector<char>(kChunk);
  std::string out;  // the message being sent

  // Posting under the lock: once drop() has returned, nothing reaches the core.
  void toCore(const Completion& c);
};

struct HandleContext {
  std::shared_ptr<Link> link;
  bool socket;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
  auto* ctx = reinterpret_cast<HandleContext*>(context);
  if (!ctx) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ctx;
    return;
  }
  Completion c;
  c.onSocket = ctx->socket;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      c.kind = Completion::RequestSent;
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c.kind = Completion::Headers;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_SHUTDOWN_COMPLETE:
      if (!ctx->socket) return;
      c.kind = status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ? Completion::Received : Completion::Sent;
      if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
        auto* s = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
        c.bytes = s->dwBytesTransferred;
        c.type = s->eBufferType;
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      if (ctx->socket) {
        auto* r = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
        c.error = r->AsyncResult.dwError;
        c.operation = r->Operation;
      } else {
        auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
        c.error = r->dwError;
        c.operation = static_cast<DWORD>(r->dwResult);
      }
      break;
    default:
      return;
  }
  ctx->link->toCore(c);
}

// The connection's state, on the core thread only.
class Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(asio::any_io_executor e) : core(e), link(std::make_shared<Link>(e)) {}

  void init() { link->owner = weak_from_this(); }

  asio::any_io_executor core;
  std::shared_ptr<Link> link;
  bool started = false;
  bool connectDone = false;
  std::exception_ptr connectError;
  bool open = false;
  std::deque<std::string> inbox;
  std::optional<std::system_error> ended;

  // Opens the handles and sends the upgrade request; the rest follows from
  // the completions. Throws when WinHTTP refuses at once.
  void start(const WebSocketUrl& url) {
    connecting_ = std::make_unique<ExternalWork::Scope>();
    try {
      const std::wstring agent = wide(build::kProductName);
      session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
      // Before Windows 8.1 (and under wine): the proxy set for WinHTTP.
      if (!session_)
        session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
      if (!session_) throw win32Error(GetLastError(), "WinHttpOpen");
      WinHttpSetTimeouts(session_, kStepLimitMs, kStepLimitMs, kStepLimitMs, kStepLimitMs);
      const DWORD events = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                           WINHTTP_CALLBACK_STATUS_SHUTDOWN_COMPLETE;
      if (WinHttpSetStatusCallback(session_, onStatus, events, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        throw win32Error(GetLastError(), "WinHttpSetStatusCallback");

      connection_ =
          WinHttpConnect(session_, wide(url.host).c_str(), static_cast<INTERNET_PORT>(std::stoi(url.port)), 0);
      if (!connection_) throw win32Error(GetLastError(), "WebSocket connection");
      request_ = WinHttpOpenRequest(connection_, L"GET", wide(url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, url.tls ? WINHTTP_FLAG_SECURE : 0);
      if (!request_) throw win32Error(GetLastError(), "WebSocket request");
      auto* ctx = new HandleContext{link, false};
      if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof(ctx))) {
        delete ctx;
        throw win32Error(GetLastError(), "WebSocket request");
      }
      if (!WinHttpSetOption(request_, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
        throw win32Error(GetLastError(), "WebSocket upgrade option");
      if (!WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              reinterpret_cast<DWORD_PTR>(ctx)))
        throw win32Error(GetLastError(), "WebSocket connection");
    } catch (const std::system_error& e) {
      end(e);
      throw;
    } catch (...) {
      end(aborted());
      throw;
    }
  }

  void on(const Completion& c) {
    if (ended) return;  // late news from handles being closed
    if (!c.onSocket) {
      if (!connectDone) handshakeStep(c);
      return;
    }
    switch (c.kind) {
      case Completion::Received:
        received(c);
        break;
      case Completion::Sent:
        writing_ = false;
        if (!queue_.empty()) queue_.pop_front();
        pump();
        break;
      case Completion::Failed: {
        const char* what = c.operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION ? "WebSocket receive"
                           : c.operation == WINHTTP_WEB_SOCKET_SEND_OPERATION  ? "WebSocket send"
                                                                               : "WebSocket close";
        end(win32Error(c.error, what));
        break;
      }
      default:
        break;
    }
  }

  // Queued behind earlier writes and sent one at a time.
  void enqueue(std::string text, bool closeFrame) {
    queue_.push_back({std::move(text), closeFrame, std::make_unique<ExternalWork::Scope>()});
    pump();
  }

  bool sending() const { return !queue_.empty(); }

  // Resolves once nothing is queued or in flight (or the connection ended).
  Task<void> drained() {
    while (sending() && !ended) co_await arrivalOrEnd();
  }

  Task<void> arrivalOrEnd() {
    auto e = std::make_shared<Event>(core);
    waiters_.push_back(e);
    co_await e->wait();
  }

  // Closes every handle: pending operations are cancelled and nothing more
  // reaches the core.
  void drop() {
    {
      std::lock_guard lock(link->m);
      link->dropped = true;
    }
    end(aborted());
  }

 private:
  struct Outgoing {
    std::string text;
    bool closeFrame = false;
    std::unique_ptr<ExternalWork::Scope> work;  // counted until it went
  };

  void wakeCore() {
    for (auto& e : std::exchange(waiters_, {})) e->set();
  }

  void failConnect(std::system_error why) {
    connectDone = true;
    connectError = std::make_exception_ptr(why);
    end(std::move(why));
  }

  void end(std::system_error why) {
    open = false;
    if (!ended) ended = std::move(why);
    if (!connectDone) {
      connectDone = true;
      connectError = std::make_exception_ptr(*ended);
    }
    queue_.clear();
    connecting_.reset();
    closeHandles();
    wakeCore();
  }

  // Never under link->m: WinHTTP may call back from inside these calls.
  void closeHandles() {
    for (HINTERNET* h : {&socket_, &request_, &connection_, &session_}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
  }

  void handshakeStep(const Completion& c) {
    switch (c.kind) {
      case Completion::RequestSent:
        if (!WinHttpReceiveResponse(request_, nullptr)) failConnect(win32Error(GetLastError(), "WebSocket handshake"));
        return;
      case Completion::Headers:
        upgrade();
        return;
      case Completion::Failed:
        failConnect(win32Error(c.error, c.operation == API_SEND_REQUEST ? "WebSocket connection" : "WebSocket handshake"));
        return;
      default:
        return;
    }
  }

  void upgrade() {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failConnect(win32Error(GetLastError(), "WebSocket handshake"));
    if (status != 101)
      return failConnect(std::system_error(std::make_error_code(std::errc::protocol_error),
                                           "WebSocket upgrade refused with HTTP " + std::to_string(status)));
    auto* ctx = new HandleContext{link, true};
    socket_ = WinHttpWebSocketCompleteUpgrade(request_, reinterpret_cast<DWORD_PTR>(ctx));
    if (!socket_) {
      delete ctx;
      return failConnect(win32Error(GetLastError(), "WebSocket upgrade"));
    }
    // The request's work is done; the socket handle lives on its own.
    WinHttpCloseHandle(std::exchange(request_, nullptr));
    // A quiet connection is not a broken one (as with Beast's client).
    DWORD unlimited = 0;
    WinHttpSetOption(socket_, WINHTTP_OPTION_RECEIVE_TIMEOUT, &unlimited, sizeof(unlimited));
    connectDone = true;
    open = true;
    connecting_.reset();
    wakeCore();
    receive();
  }

  void receive() {
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    DWORD rc = WinHttpWebSocketReceive(socket_, link->in.data(), kChunk, &got, &type);
    if (rc != NO_ERROR) end(win32Error(rc, "WebSocket receive"));
  }

  void received(const Completion& c) {
    if (c.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE)
      return end(std::system_error(std::make_error_code(std::errc::connection_aborted), "WebSocket closed by the server"));
    partial_.append(link->in.data(), c.bytes);
    if (partial_.size() > kMessageLimit)
      return end(std::system_error(std::make_error_code(std::errc::message_size), "WebSocket message too large"));
    if (c.type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || c.type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
      inbox.push_back(std::exchange(partial_, {}));
      wakeCore();
    }
    receive();
  }

  void pump() {
    if (writing_ || queue_.empty() || !socket_) {
      if (queue_.empty()) wakeCore();
      return;
    }
    Outgoing& next = queue_.front();
    DWORD rc;
    if (next.closeFrame) {
      rc = WinHttpWebSocketShutdown(socket_, static_cast<USHORT>(WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS), nullptr, 0);
    } else {
      link->out = std::move(next.text);
      rc = WinHttpWebSocketSend(socket_, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, link->out.data(),
                                static_cast<DWORD>(link->out.size()));
    }
    if (rc != NO_ERROR) return end(win32Error(rc, next.closeFrame ? "WebSocket close" : "WebSocket send"));
    writing_ = true;
  }

  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  HINTERNET socket_ = nullptr;
  std::unique_ptr<ExternalWork::Scope> connecting_;
  std::string partial_;
  std::deque<Outgoing> queue_;  // the front one is in flight while writing_
  bool writing_ = false;
  std::vector<std::shared_ptr<Event>> waiters_;  // a pending connect, read or close
};

void Link::toCore(const Completion& c) {
  std::lock_guard lock(m);
  if (dropped) return;
  asio::post(core, [owner = owner, c] {
    if (auto impl = owner.lock()) impl->on(c);
  });
}

class WinHttpWebSocketClient final : public WebSocketClient {
 public:
  explicit WinHttpWebSocketClient(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(ex)) { impl_->init(); }
  ~WinHttpWebSocketClient() override { abort(); }

  bool isOpen() const override { return impl_->open; }

  Task<void> connect(std::string url) override {
    auto impl = impl_;
    auto parsed = parseWebSocketUrl(url);
    if (impl->started) throw std::logic_error("WebSocket already connected");
    impl->started = true;
    impl->start(parsed);
    while (!impl->connectDone) co_await impl->arrivalOrEnd();
    if (impl->connectError) std::rethrow_exception(impl->connectError);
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
    if (impl_->open) impl_->enqueue(std::move(text), false);
  }

  Task<void> close() override {
    auto impl = impl_;
    if (!impl->open) co_return;
    // Queued messages (a leave) go out before the close frame.
    co_await impl->drained();
    if (!impl->open) co_return;
    impl->open = false;
    impl->enqueue({}, true);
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
