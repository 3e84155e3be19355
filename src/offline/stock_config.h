#pragma once
// Whether the server offers live stock push for a branch, and where. The
// address and key live in memory only, for as long as live stock runs.
#include <string>

#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {
class ApiClient;
}

namespace tallix::offline {

struct StockRealtimeConfig {
  bool enabled = false;
  std::string supabaseUrl;
  std::string supabaseAnonKey;
  std::string channel;

  bool offersLivePush() const { return enabled && !supabaseUrl.empty() && !supabaseAnonKey.empty(); }
  static StockRealtimeConfig fromJson(const Json& j);  // missing or mistyped fields stay empty
};

// "GET /api/realtime/stock-config?branchId=<encoded>".
Task<StockRealtimeConfig> fetchStockConfig(core::ApiClient& api, std::string branchId);

std::string urlEncodeComponent(const std::string& text);

}  // namespace tallix::offline
