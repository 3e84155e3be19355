/*
 * Asks the server for a branch's live stock settings and reads its JSON answer leniently, so a
 * missing body yields a config that offers no live push.
 */
#include "offline/stock_config.h"

#include <cctype>
#include <cstdio>

#include "domain/fields.h"
#include "services/api_client.h"

namespace tallix::offline {

std::string urlEncodeComponent(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes above 127 valid for isalnum and two hex digits wide: UTF-8 "é"
  // becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

StockRealtimeConfig StockRealtimeConfig::fromJson(const Json& j) {
  StockRealtimeConfig c;
  if (!j.is_object()) return c;
  // Only a JSON true enables push; the string "true" does not.
  c.enabled = j.contains("enabled") && j["enabled"].is_boolean() && j["enabled"].get<bool>();
  c.supabaseUrl = textField(j, "supabaseUrl");
  c.supabaseAnonKey = textField(j, "supabaseAnonKey");
  c.channel = textField(j, "channel");
  return c;
}

Task<StockRealtimeConfig> fetchStockConfig(core::ApiClient& api, std::string branchId) {
  core::ApiOptions options;
  std::string path = "/api/realtime/stock-config?branchId=" + urlEncodeComponent(branchId);
  auto data = co_await api.apiRequest(std::move(path), std::move(options));
  co_return StockRealtimeConfig::fromJson(data.value_or(Json()));
}

}  // namespace tallix::offline
