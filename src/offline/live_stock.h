#pragma once
// While the sale screen of a branch is open and online, its stock figures
// follow the server: through the branch's Realtime broadcast channel when the
// server offers one, else by polling the product list every 45000 ms.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "offline/realtime_client.h"
#include "offline/stock_config.h"
#include "offline/sync_ports.h"
#include "domain/product_record.h"
#include "runtime/async.h"

namespace tallix::offline {

struct StockUpdate {
  std::string productId;
  double quantity = 0;  // the new stock in the branch, not a change
  bool operator==(const StockUpdate&) const = default;
};

// The `updates` list of a "stock_update" broadcast; entries without a text
// productId are skipped.
std::vector<StockUpdate> stockUpdatesFromJson(const Json& list);

// Non-bundles take the first update for their id; bundles are then derived
// from their components. No other field changes.
std::vector<pos::CatalogProduct> applyStockUpdates(std::vector<pos::CatalogProduct> products,
                                                   const std::vector<StockUpdate>& updates);

struct LiveStockDeps {
  asio::any_io_executor executor;
  std::function<bool()> systemOnline;
  std::function<Task<StockRealtimeConfig>(std::string branchId)> fetchConfig;
  // The branch's whole product list (no query).
  std::function<Task<std::vector<pos::CatalogProduct>>(std::string branchId)> fetchProducts;
  LogFn log;
  RealtimeOptions realtime;
  Clock::duration pollEvery{45000};
};

// Fetches through the API client: the branch's stock configuration and its
// product list.
LiveStockDeps liveStockDeps(asio::any_io_executor ex, core::ApiClient& api, std::function<bool()> systemOnline,
                            LogFn log);

class LiveStock {
 public:
  enum class Mode { Stopped, Starting, Subscribed, Polling };
  using Handler = std::function<void(std::vector<StockUpdate>)>;

  LiveStock(LiveStockDeps deps, Handler handler);
  ~LiveStock();
  LiveStock(const LiveStock&) = delete;
  LiveStock& operator=(const LiveStock&) = delete;

  // Starts again from the beginning whenever the branch or the flag changes.
  void update(const std::string& branchId, bool enabled);
  void stop();

  Mode mode() const;
  bool realtimeJoined() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tallix::offline
