/*
 * Serves HTTP and Realtime WebSocket clients with coroutines on one io_context. listen binds the
 * port, start launches acceptLoop, and each connection then runs its own serve loop: read a
 * request, turn it into an ApiRequest, apply a matching fault rule, call Api::handle and write the
 * answer. An upgrade to the Realtime path turns the connection into a RealtimeSession, which stays
 * in realtime_ until its reader ends, and HttpServer::broadcast queues messages to the sessions
 * that joined the channel. Coroutines share the sessions and the fault table without locks, which
 * relies on a single thread running the io_context.
 */
#include "http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <tuple>

#include "credentials.h"

namespace tallix::devserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;
// With this token an operation returns its error code as the first tuple element instead of
// throwing, so callers have to test it where a failure matters.
constexpr auto kTuple = net::as_tuple(use_awaitable);

namespace {

constexpr uint64_t kMaxBody = 1 << 20;
constexpr uint32_t kMaxHeader = 16 * 1024;

// A % without two hex digits after it is copied as it stands, so "100%" stays the same and "a%2Fb"
// becomes "a/b".
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A request's method and path for the log: the decoded path may hold line
// breaks or any byte, which would forge or break log lines.
std::string logLine(const ApiRequest& r) {
  std::string out;
  auto put = [&out](std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // unsigned char keeps bytes from 0x80 up positive, which the shift into kHex needs. The
    // backslash is escaped too, so a logged \x0a stands for a byte and not for text the client
    // sent.
    for (unsigned char c : text) {
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        out.push_back(static_cast<char>(c));
      } else {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  put(r.method);
  out.push_back(' ');
  put(r.path);
  return out;
}

ApiRequest toApiRequest(const http::request<http::string_body>& req) {
  ApiRequest r;
  r.method = std::string(req.method_string());
  std::string_view target = req.target();
  size_t q = target.find('?');
  // Split at the first ? before decoding, so an encoded %3F stays part of the path. A + in a path
  // is a plain plus.
  r.path = percentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      size_t eq = pair.find('=');
      std::string key = percentDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
      // The first value of a repeated key wins and empty keys are dropped: "a=1&a=2&b" gives a =
      // "1" and b = "".
      if (!key.empty() && !r.query.count(key)) r.query[key] = value;
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  r.body = req.body();
  r.authorization = std::string(req[http::field::authorization]);
  r.returnUrl = std::string(req["X-Tallix-Return-Url"]);
  return r;
}

http::response<http::string_body> toHttp(const ApiResponse& r, unsigned version, bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::server, "tallix-devserver");
  res.set(http::field::content_type, r.contentType);
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.keep_alive(keepAlive);
  res.body() = r.body;
  // Sets Content-Length from the body, so it must follow the assignment above.
  res.prepare_payload();
  return res;
}

ApiResponse errorResponse(int status, const std::string& message) {
  return ApiResponse{status, Json({{"error", message}}).dump(), "application/json", {}};
}

// The answer of a broken server or proxy: one JSON text of `size` bytes, made
// while it is sent so the server holds only one chunk. Answers the body bytes
// the peer took before it stopped reading or the answer ended.
awaitable<int64_t> serveOversized(beast::tcp_stream& stream, const FaultRule& fault) {
  // The text needs four bytes for its brackets and quotes, so a smaller size is raised to 4.
  const int64_t size = std::max<int64_t>(fault.oversizeBytes, 4);
  std::string head = "HTTP/1.1 " + std::to_string(fault.status.value_or(200)) +
                     " OK\r\nServer: tallix-devserver\r\nContent-Type: application/json\r\n" +
                     (fault.oversizeLength ? "Content-Length: " + std::to_string(size) : std::string("Transfer-Encoding: chunked")) +
                     "\r\nConnection: close\r\n\r\n";
  stream.expires_after(std::chrono::seconds(60));
  auto [hec, hn] = co_await net::async_write(stream, net::buffer(head), kTuple);
  if (hec) co_return 0;
  // ["xxxx…"]: one long text inside a list.
  constexpr int64_t kChunk = 64 * 1024;
  const std::string filler(kChunk, 'x');
  int64_t sent = 0;
  net::steady_timer pause(co_await net::this_coro::executor);
  while (sent < size) {
    const int64_t n = std::min(kChunk, size - sent);
    std::string piece = filler.substr(0, static_cast<size_t>(n));
    // Places the four framing characters by their offset in the whole text, since they can fall in
    // different pieces. With size 65537 the closing quote is the last byte of the first piece and
    // the closing bracket is alone in the second.
    for (const auto& [at, c] : {std::pair<int64_t, char>{0, '['}, {1, '"'}, {size - 2, '"'}, {size - 1, ']'}})
      if (at >= sent && at < sent + n) piece[static_cast<size_t>(at - sent)] = c;
    // Chunked coding puts the length in hex before each piece, "10000" for 65536 bytes. This
    // wrapping is not counted in sent.
    if (!fault.oversizeLength) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%llx\r\n", static_cast<unsigned long long>(n));
      piece = hex + piece + "\r\n";
    }
    stream.expires_after(std::chrono::seconds(60));
    auto [ec, written] = co_await net::async_write(stream, net::buffer(piece), kTuple);
    if (ec) co_return sent;
    sent += n;
    if (fault.chunkPauseMs > 0) {
      pause.expires_after(std::chrono::milliseconds(fault.chunkPauseMs));
      co_await pause.async_wait(kTuple);
    }
  }
  // The zero-length chunk ends the body; without it the client would wait for more or report a
  // cut-off answer.
  if (!fault.oversizeLength) co_await net::async_write(stream, net::buffer(std::string_view("0\r\n\r\n")), kTuple);
  co_return sent;
}

}  // namespace

// One Realtime client: a reader that answers joins, heartbeats and leaves, and
// a writer that sends queued frames in order (Beast allows one of each at a time).
class RealtimeSession : public std::enable_shared_from_this<RealtimeSession> {
 public:
  explicit RealtimeSession(websocket::stream<beast::tcp_stream> ws)
      : ws_(std::move(ws)), signal_(ws_.get_executor()) {
    // The timer never runs out by itself: it serves as a wake-up signal, and send, close and the
    // end of read cancel it to rouse write.
    signal_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  awaitable<void> read(HttpServer& server) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
      if (ec) break;
      Json msg = parseJson(beast::buffers_to_string(buffer.data()));
      if (!msg.is_object()) continue;
      Json ref = msg.contains("ref") ? msg["ref"] : Json(nullptr);
      Json joinRef = msg.contains("join_ref") ? msg["join_ref"] : Json(nullptr);
      auto topicIt = msg.find("topic"), eventIt = msg.find("event");
      if ((topicIt != msg.end() && !topicIt->is_string()) || (eventIt != msg.end() && !eventIt->is_string())) {
        // Answered like an unknown topic; the session goes on.
        send({{"topic", topicIt != msg.end() ? *topicIt : Json(nullptr)},
              {"event", "phx_reply"},
              {"payload", {{"status", "error"}, {"response", {{"reason", "topic and event must be text"}}}}},
              {"ref", ref},
              {"join_ref", joinRef}});
        continue;
      }
      std::string topic = msg.value("topic", "");
      std::string event = msg.value("event", "");
      if (event == "heartbeat") {
        reply(topic, ref, joinRef, "ok", Json::object());
      } else if (event == "phx_join") {
        // "realtime:" is 9 characters, so a name must follow it. Joining again replaces the stored
        // join_ref.
        if (topic.rfind("realtime:", 0) == 0 && topic.size() > 9) {
          topics_[topic] = joinRef;
          reply(topic, ref, joinRef, "ok", {{"postgres_changes", Json::array()}});
        } else {
          reply(topic, ref, joinRef, "error", {{"reason", "unknown topic"}});
        }
      } else if (event == "phx_leave") {
        topics_.erase(topic);
        reply(topic, ref, joinRef, "ok", Json::object());
        send({{"topic", topic}, {"event", "phx_close"}, {"payload", Json::object()}, {"ref", joinRef}, {"join_ref", joinRef}});
      }
      // Anything else (access_token refreshes, client broadcasts) is not relayed.
    }
    // closed_ is set before the cancel, so write sees it when it wakes and ends. Erasing drops the
    // server's hold on the session, while the caller and write may still have theirs.
    closed_ = true;
    signal_.cancel();
    server.realtime_.erase(shared_from_this());
  }

  awaitable<void> write() {
    // write runs detached, so it holds the session itself until it ends.
    auto self = shared_from_this();
    while (!closed_) {
      if (outbox_.empty()) {
        // Nothing suspends between the empty check and the wait, so a send cannot slip in
        // unnoticed. A cancelled wait only means that outbox_ and closed_ should be looked at
        // again.
        signal_.expires_at(std::chrono::steady_clock::time_point::max());
        co_await signal_.async_wait(kTuple);
        continue;
      }
      // Moved into a local because the bytes must live until the write completes, while other
      // calls add to outbox_.
      std::string frame = std::move(outbox_.front());
      outbox_.pop_front();
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(net::buffer(frame), kTuple);
      if (ec) {
        closed_ = true;
        // Closing the socket makes the pending read fail, and read then takes the session out of
        // realtime_.
        beast::get_lowest_layer(ws_).close();
      }
    }
  }

  void broadcast(const std::string& topic, const Json& payload) {
    auto it = topics_.find(topic);
    if (it == topics_.end()) return;
    send({{"topic", topic}, {"event", "broadcast"}, {"payload", payload}, {"ref", nullptr}, {"join_ref", it->second}});
  }

  void close() {
    closed_ = true;
    signal_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void reply(const std::string& topic, const Json& ref, const Json& joinRef, const char* status, const Json& response) {
    send({{"topic", topic},
          {"event", "phx_reply"},
          {"payload", {{"status", status}, {"response", response}}},
          {"ref", ref},
          {"join_ref", joinRef}});
  }
  // Only queues the frame; write sends it. The cancel has no effect while write is busy sending,
  // since write checks outbox_ again before it waits.
  void send(const Json& message) {
    if (closed_) return;
    outbox_.push_back(message.dump());
    signal_.cancel();
  }

  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer signal_;
  std::deque<std::string> outbox_;
  std::map<std::string, Json> topics_;  // joined topic -> its join_ref
  bool closed_ = false;
};

HttpServer::HttpServer(net::io_context& io, Api& api, std::string anonKey, bool devControls)
    : io_(io), api_(api), anonKey_(std::move(anonKey)), devControls_(devControls), acceptor_(io) {}

unsigned short HttpServer::listen(unsigned short port) {
  // Bound to loopback, so other machines cannot connect. Port 0 lets the system pick a free port,
  // which the return value tells.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  return acceptor_.local_endpoint().port();
}

// Call listen first: acceptLoop ends at once when the acceptor is not open.
void HttpServer::start() { net::co_spawn(io_, acceptLoop(), net::detached); }

void HttpServer::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  // Works on a copy, because sessions erase themselves from realtime_ as their readers end.
  for (const auto& session : std::set(realtime_)) session->close();
}

void HttpServer::broadcast(const std::string& channel, const Json& payload) {
  for (const auto& session : realtime_) session->broadcast("realtime:" + channel, payload);
}

awaitable<void> HttpServer::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    // stop closes the acceptor, which ends the loop here; another accept error does not stop the
    // server.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) continue;
    net::co_spawn(io_, serve(std::move(socket)), net::detached);
  }
}

ApiResponse HttpServer::devControl(const ApiRequest& r) {
  try {
    if (r.method == "POST") {
      Json rule = parseJson(r.body);
      if (rule.is_discarded()) return errorResponse(400, "La regla no es JSON válido.");
      return ApiResponse{201, faults_.add(rule).toJson().dump(), "application/json", {}};
    }
    if (r.method == "DELETE") {
      faults_.clear();
      return ApiResponse{200, Json({{"ok", true}}).dump(), "application/json", {}};
    }
    if (r.method == "GET") return ApiResponse{200, Json({{"faults", faults_.list()}}).dump(), "application/json", {}};
    return errorResponse(405, "Método no permitido.");
  } catch (const std::invalid_argument& e) {
    return errorResponse(400, e.what());
  }
}

awaitable<void> HttpServer::serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Lives across requests because a read may already have taken in the start of the next one.
  beast::flat_buffer buffer;
  beast::error_code ignored;
  // When the peer's address cannot be read the endpoint is empty, which counts as not loopback.
  bool loopbackPeer = stream.socket().remote_endpoint(ignored).address().is_loopback();
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    parser.header_limit(kMaxHeader);
    stream.expires_after(std::chrono::seconds(120));
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      // libcurl asks before sending larger bodies; answering saves it a wait.
      http::response<http::empty_body> proceed{http::status::continue_, 11};
      auto [cec, cn] = co_await http::async_write(stream, proceed, kTuple);
      ec = cec;
    }
    if (!ec && !parser.is_done()) std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec) {
      // A client that merely went away or ran out of time gets no answer; refusals are for limits
      // and malformed requests.
      std::optional<ApiResponse> refusal;
      if (ec == http::error::body_limit) refusal = errorResponse(413, "La solicitud es demasiado grande.");
      else if (ec == http::error::header_limit) refusal = errorResponse(431, "Los encabezados son demasiado grandes.");
      else if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
               ec != http::error::partial_message)
        refusal = errorResponse(400, "Solicitud HTTP no válida.");
      if (refusal) {
        co_await http::async_write(stream, toHttp(*refusal, 11, false), kTuple);
        // Drain what the client is still sending, so closing does not reset
        // the connection and lose the answer.
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once before the loop, so draining takes at most five seconds in all.
        stream.expires_after(std::chrono::seconds(5));
        char sink[16 * 1024];
        for (;;) {
          auto [rec, got] = co_await stream.async_read_some(net::buffer(sink), kTuple);
          if (rec) break;
        }
        co_return;
      }
      break;
    }
    auto req = parser.release();
    ApiRequest request = toApiRequest(req);

    if (websocket::is_upgrade(req) && request.path == "/realtime/v1/websocket") {
      auto key = request.query.find("apikey");
      if (key == request.query.end() || !constantTimeEquals(key->second, anonKey_)) {
        std::cerr << "GET /realtime/v1/websocket -> 401\n";
        co_await http::async_write(stream, toHttp(errorResponse(401, "apikey no válida."), req.version(), false), kTuple);
        break;
      }
      // The WebSocket layer brings its own timeouts, so the stream's deadline must be off before
      // they take over.
      stream.expires_never();
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws.read_message_max(64 * 1024);
      auto [aec] = co_await ws.async_accept(req, kTuple);
      if (aec) co_return;
      std::cerr << "GET /realtime/v1/websocket -> 101\n";
      auto session = std::make_shared<RealtimeSession>(std::move(ws));
      realtime_.insert(session);
      // The writer runs on its own while this coroutine becomes the reader, so the connection
      // lasts until read returns.
      net::co_spawn(io_, session->write(), net::detached);
      co_await session->read(*this);
      co_return;
    }

    if (request.path == "/__dev/faults" && devControls_ && loopbackPeer) {
      ApiResponse res = devControl(request);
      co_await http::async_write(stream, toHttp(res, req.version(), req.keep_alive()), kTuple);
      if (!req.keep_alive()) break;
      continue;
    }

    std::optional<FaultRule> fault;
    // Dev paths called from this machine take no faults. From elsewhere they can, and otherwise
    // they end in the 404 below.
    if (request.path.rfind("/__dev/", 0) != 0 || !loopbackPeer) fault = faults_.take(request.method, request.path);
    // Latency comes first and combines with the rest of the rule; alone, it only delays the normal
    // answer.
    if (fault && fault->latencyMs > 0) {
      net::steady_timer timer(co_await net::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(fault->latencyMs));
      co_await timer.async_wait(kTuple);
    }
    if (fault && fault->noAnswer) {
      // Keep the connection open and silent until the client gives up.
      stream.expires_never();
      char sink[1024];
      for (;;) {
        auto [rec, got] = co_await stream.async_read_some(net::buffer(sink), kTuple);
        if (rec) break;
      }
      co_return;
    }
    // Api::handle has not run yet, so this request changes nothing and a retry is the first real
    // attempt.
    if (fault && fault->dropBeforeCommit) {
      std::cerr << logLine(request) << " -> dropped before commit\n";
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    if (fault && fault->oversizeBytes > 0) {
      const int64_t served = co_await serveOversized(stream, *fault);
      faults_.noteServed(fault->id, served);
      std::cerr << logLine(request) << " -> oversized answer, " << served << " of " << fault->oversizeBytes << " bytes taken\n";
      break;
    }
    ApiResponse res;
    // A rule with a status answers without calling Api::handle, so the operation has no effect.
    if (fault && fault->status) {
      res = fault->body.empty() ? errorResponse(*fault->status, "Falla simulada por el servidor de desarrollo.")
                                : ApiResponse{*fault->status, fault->body, "application/json", {}};
      if (!fault->contentType.empty()) res.contentType = fault->contentType;
      if (!fault->location.empty()) res.headers.push_back({"Location", fault->location});
    } else if (request.path.rfind("/__dev/", 0) == 0 && !loopbackPeer) {
      res = errorResponse(404, "Ruta no encontrada.");
    } else {
      try {
        res = api_.handle(request);
      } catch (const std::exception& e) {
        std::cerr << logLine(request) << " failed: " << e.what() << "\n";
        res = errorResponse(500, "Error interno del servidor.");
      }
    }
    // Without a status in the rule, the operation has run and its changes stand while the client
    // sees a broken connection, which is how a test can make it repeat a request that was already
    // carried out.
    if (fault && fault->dropAfterCommit) {
      std::cerr << logLine(request) << " -> " << res.status << ", dropped after commit\n";
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    std::cerr << logLine(request) << " -> " << res.status << "\n";
    auto [wec, written] = co_await http::async_write(stream, toHttp(res, req.version(), req.keep_alive()), kTuple);
    if (wec || !req.keep_alive()) break;
  }
  // Closes only the sending side, so that the last answer is followed by an orderly end.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace tallix::devserver
