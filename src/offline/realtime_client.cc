/*
 * Keeps a WebSocket open for a single channel and passes matching broadcasts to the handler.
 * subscribe() spawns run(), which connects, joins, spawns heartbeats() for that socket and feeds
 * frames to onMessage() until an error leads to the reconnect wait. They share the Impl, where
 * socket names the current connection and stopped, once set, stays set. removeChannel() sets that
 * flag before it cancels the timers, so the coroutines that wake see it. No lock guards this
 * state, so calls and executor handlers must not run concurrently.
 */
#include "offline/realtime_client.h"

#include <algorithm>

#include "offline/stock_config.h"
#include "platform/websocket_client.h"
#include "platform/websocket_url.h"

namespace tallix::offline {


std::string realtimeSocketUrl(const std::string& supabaseUrl, const std::string& anonKey) {
  std::string scheme = "wss";
  std::string rest = supabaseUrl;
  if (rest.rfind("https://", 0) == 0) {
    rest = rest.substr(8);
  } else if (rest.rfind("http://", 0) == 0) {
    scheme = "ws";
    rest = rest.substr(7);
  } else if (rest.rfind("wss://", 0) == 0) {
    rest = rest.substr(6);
  } else if (rest.rfind("ws://", 0) == 0) {
    scheme = "ws";
    rest = rest.substr(5);
  }
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  return scheme + "://" + host + "/realtime/v1/websocket?apikey=" + urlEncodeComponent(anonKey) + "&vsn=1.0.0";
}

struct RealtimeClient::Impl : std::enable_shared_from_this<Impl> {
  asio::any_io_executor ex;
  std::string url;
  std::string anonKey;
  LogFn log;
  RealtimeOptions options;

  std::string topic;
  std::string event;
  Handler handler;
  bool started = false;
  bool stopped = false;
  bool joined = false;
  bool loggedFailure = false;
  int nextRef = 1;
  std::string joinRef;
  std::shared_ptr<platform::WebSocketClient> socket;
  std::shared_ptr<Timer> wait;  // heartbeat or reconnect wait, cancelled on stop

  std::string ref() { return std::to_string(nextRef++); }

  // The flag is not reset on reconnect, so a client logs its first failure and stays quiet about
  // later ones.
  void logOnce(const std::string& what) {
    if (loggedFailure || !log) return;
    loggedFailure = true;
    // The key never reaches a log line.
    log("info", "stock", "Realtime " + platform::maskUrlSecrets(url) + ": " + what);
  }

  // The timer is published in wait so that removeChannel() can cut the delay short. Cancellation
  // ends up in ec rather than in an exception, and run() simply goes back to test stopped.
  Task<void> sleep(Clock::duration d) {
    auto t = std::make_shared<Timer>(ex);
    wait = t;
    t->expires_after(d);
    boost::system::error_code ec;
    co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // One instance runs per connection, and comparing ws with socket ends it once run() has moved on
  // to another. With the default period, a heartbeat sent at 25000 and still unanswered at 50000
  // makes the loop abort the socket.
  Task<void> heartbeats(std::shared_ptr<platform::WebSocketClient> ws) {
    auto self = shared_from_this();
    std::string pending;
    auto timer = std::make_shared<Timer>(ex);
    while (!stopped && ws == socket && ws->isOpen()) {
      timer->expires_after(options.heartbeatEvery);
      heartbeatTimer = timer;
      boost::system::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec || stopped || ws != socket || !ws->isOpen()) co_return;
      if (!lastHeartbeatRef.empty()) {
        // The previous heartbeat went unanswered: the connection is dead.
        ws->abort();
        co_return;
      }
      lastHeartbeatRef = ref();
      ws->send(Json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", lastHeartbeatRef}}
                   .dump());
    }
  }
  std::shared_ptr<Timer> heartbeatTimer;
  std::string lastHeartbeatRef;

  void onMessage(const std::string& text) {
    Json m = parseJson(text);
    if (!m.is_object()) return;
    const std::string msgTopic = m.value("topic", "");
    const std::string msgEvent = m.value("event", "");
    const Json payload = m.contains("payload") ? m["payload"] : Json::object();
    const std::string msgRef = m.contains("ref") && m["ref"].is_string() ? m["ref"].get<std::string>() : "";
    if (msgEvent == "phx_reply" && msgTopic == "phoenix" && msgRef == lastHeartbeatRef) {
      lastHeartbeatRef.clear();
      return;
    }
    if (msgTopic != topic) return;
    if (msgEvent == "phx_reply" && msgRef == joinRef) {
      // Any status other than "ok" leaves joined false while the connection stays open and keeps
      // being read.
      joined = payload.is_object() && payload.value("status", "") == "ok";
      return;
    }
    if (msgEvent == "phx_close" || msgEvent == "phx_error") {
      joined = false;
      return;
    }
    if (msgEvent == "broadcast" && payload.is_object() && payload.value("event", "") == event) {
      // A broadcast without an inner payload still reaches the handler, with a null Json.
      if (!stopped && handler) handler(payload.contains("payload") ? payload["payload"] : Json());
    }
  }

  Task<void> run() {
    // The coroutine is detached and may outlive the RealtimeClient, so it holds its own reference
    // to the Impl.
    auto self = shared_from_this();
    size_t failures = 0;
    while (!stopped) {
      auto ws = platform::makeWebSocketClient(ex);
      socket = ws;
      bool connected = false;
      try {
        co_await ws->connect(url);
        if (stopped) break;
        connected = true;
        joinRef = ref();
        // A reference left unanswered on the previous connection would make the first heartbeat
        // check abort this new one.
        lastHeartbeatRef.clear();
        Json join = {{"topic", topic},
                     {"event", "phx_join"},
                     {"payload",
                      {{"config",
                        {{"broadcast", {{"self", false}, {"ack", false}}},
                         {"presence", {{"key", ""}}},
                         {"postgres_changes", Json::array()}}},
                       {"access_token", anonKey}}},
                     {"ref", joinRef},
                     {"join_ref", joinRef}};
        ws->send(join.dump());
        asio::co_spawn(ex, heartbeats(ws), asio::detached);
        for (;;) {
          auto text = co_await ws->read();
          if (stopped) break;
          // Tested before onMessage() handles the frame, so the join reply itself does not reset
          // the count; the next frame after an accepted join does. A server that accepts
          // connections but refuses the join therefore still meets growing delays.
          if (joined) failures = 0;
          onMessage(text);
        }
      } catch (...) {
        if (!stopped) logOnce(connected ? "conexión perdida" : "no se pudo conectar");
      }
      joined = false;
      ws->abort();
      if (stopped) break;
      // With the default list the waits are 1000, 2000, 5000, 10000 and then 10000 again: at
      // failures = 4 the index is min(4, 3) = 3. The empty list is handled apart because size() -
      // 1 would wrap around.
      auto delay = options.reconnectDelays.empty()
                       ? Clock::duration{10000}
                       : options.reconnectDelays[std::min(failures, options.reconnectDelays.size() - 1)];
      ++failures;
      co_await sleep(delay);
    }
  }
};

RealtimeClient::RealtimeClient(asio::any_io_executor ex, std::string supabaseUrl, std::string anonKey, LogFn log,
                               RealtimeOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->ex = ex;
  impl_->url = realtimeSocketUrl(supabaseUrl, anonKey);
  impl_->anonKey = std::move(anonKey);
  impl_->log = std::move(log);
  impl_->options = std::move(options);
}

RealtimeClient::~RealtimeClient() { removeChannel(); }

void RealtimeClient::subscribe(std::string channel, std::string event, Handler handler) {
  auto impl = impl_;
  if (impl->started || impl->stopped) return;
  impl->started = true;
  impl->topic = "realtime:" + channel;
  impl->event = std::move(event);
  impl->handler = std::move(handler);
  asio::co_spawn(impl->ex, impl->run(), asio::detached);
}

void RealtimeClient::removeChannel() {
  auto impl = impl_;
  if (impl->stopped) return;
  impl->stopped = true;
  impl->handler = nullptr;
  impl->joined = false;
  if (impl->wait) impl->wait->cancel();
  if (impl->heartbeatTimer) impl->heartbeatTimer->cancel();
  auto ws = impl->socket;
  if (!ws) return;
  if (!ws->isOpen()) {
    ws->abort();
    return;
  }
  // An open socket gets a leave message under the join's join_ref before it closes. The lambda
  // owns ws, so closing can finish after the client is gone.
  ws->send(Json{{"topic", impl->topic},
                {"event", "phx_leave"},
                {"payload", Json::object()},
                {"ref", impl->ref()},
                {"join_ref", impl->joinRef}}
               .dump());
  asio::co_spawn(impl->ex, [ws]() -> Task<void> { co_await ws->close(); }, asio::detached);
}

bool RealtimeClient::joined() const { return impl_->joined; }

}  // namespace tallix::offline
