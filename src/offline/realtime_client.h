#pragma once
// A Supabase Realtime client (Phoenix channels, protocol 1.0.0 JSON frames)
// that joins one broadcast channel and hands on the broadcasts of one event.
// It keeps no user session and never sends on the channel. The anon key lives
// in this object only and is masked in any URL it logs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "offline/sync_ports.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::offline {

struct RealtimeOptions {
  Clock::duration heartbeatEvery{25000};
  // Waits before reconnecting after a lost or refused connection.
  std::vector<Clock::duration> reconnectDelays{Clock::duration{1000}, Clock::duration{2000}, Clock::duration{5000},
                                               Clock::duration{10000}};
};

// "https://x.supabase.co" → "wss://x.supabase.co/realtime/v1/websocket?apikey=…&vsn=1.0.0"
// (http gives ws, for local servers).
std::string realtimeSocketUrl(const std::string& supabaseUrl, const std::string& anonKey);

class RealtimeClient {
 public:
  using Handler = std::function<void(const Json& payload)>;

  RealtimeClient(asio::any_io_executor ex, std::string supabaseUrl, std::string anonKey, LogFn log = {},
                 RealtimeOptions options = {});
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  // Connects, joins "realtime:<channel>" and calls handler with the payload of
  // every broadcast whose event is `event`. Once per client.
  void subscribe(std::string channel, std::string event, Handler handler);
  // Leaves the channel and closes the connection; no handler runs afterwards.
  void removeChannel();

  bool joined() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tallix::offline
