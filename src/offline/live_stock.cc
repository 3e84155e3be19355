/*
 * Keeps the shown stock of one branch current, by realtime push when the fetched configuration
 * offers it and by polling otherwise. Starting offline leads to polling as well. Each start
 * creates a Run token that its coroutines and callbacks carry, and results are delivered only
 * while that token is the current one. Both sources yield absolute quantities per product, which
 * applyStockUpdates writes into a catalog.
 */
#include "offline/live_stock.h"

#include <unordered_map>

#include "services/api_client.h"
#include "services/catalog_api.h"
#include "domain/stock_arithmetic.h"

namespace tallix::offline {

std::vector<StockUpdate> stockUpdatesFromJson(const Json& list) {
  std::vector<StockUpdate> out;
  if (!list.is_array()) return out;
  for (const auto& u : list) {
    if (!u.is_object() || !u.contains("productId") || !u["productId"].is_string()) continue;
    // A missing quantity becomes 0, whereas an entry without a text productId is dropped.
    out.push_back({u["productId"].get<std::string>(), u.contains("quantity") ? numberOr0(u["quantity"]) : 0});
  }
  return out;
}

std::vector<pos::CatalogProduct> applyStockUpdates(std::vector<pos::CatalogProduct> products,
                                                   const std::vector<StockUpdate>& updates) {
  if (updates.empty()) return products;
  std::unordered_map<std::string, double> first;
  // The first update for a product wins: 5 followed by 3 sets 5.
  for (const auto& u : updates) first.try_emplace(u.productId, u.quantity);
  for (auto& p : products) {
    // An update for a bundle is ignored, since its figure is derived from the components
    // afterwards.
    if (p.isBundle()) continue;
    if (auto it = first.find(p.id); it != first.end()) p = p.withStock(it->second);
  }
  return pos::deriveBundleStock(std::move(products));
}

LiveStockDeps liveStockDeps(asio::any_io_executor ex, core::ApiClient& api, std::function<bool()> systemOnline,
                            LogFn log) {
  LiveStockDeps d;
  d.executor = ex;
  d.systemOnline = std::move(systemOnline);
  // The closures keep a reference to api, so it must outlive the LiveStock that uses them.
  d.fetchConfig = [&api](std::string branchId) { return fetchStockConfig(api, branchId); };
  d.fetchProducts = [&api](std::string branchId) {
    pos::ApiGet get = [&api](std::string path) { return api.apiRequest(std::move(path)); };
    return pos::fetchBranchProducts(std::move(get), std::move(branchId));
  };
  d.log = std::move(log);
  return d;
}

struct LiveStock::Impl : std::enable_shared_from_this<Impl> {
  struct Run {
    bool stopped = false;
  };

  LiveStockDeps deps;
  Handler handler;
  std::string branchId;
  bool enabled = false;
  Mode mode = Mode::Stopped;
  std::shared_ptr<Run> run;
  std::shared_ptr<Timer> pollTimer;
  std::unique_ptr<RealtimeClient> realtime;

  void deliver(const std::shared_ptr<Run>& r, std::vector<StockUpdate> updates) {
    if (r->stopped || r != run || updates.empty()) return;
    handler(std::move(updates));
  }

  void stop() {
    // Marked first, so an answer still on its way is dropped.
    if (run) run->stopped = true;
    run.reset();
    if (pollTimer) pollTimer->cancel();
    pollTimer.reset();
    if (realtime) realtime->removeChannel();
    realtime.reset();
    mode = Mode::Stopped;
  }

  void start() {
    if (branchId.empty() || !enabled) return;
    auto r = std::make_shared<Run>();
    run = r;
    // The choice is made once per start: when the connection returns, polling carries on, and push
    // is tried again only at the next start.
    if (!deps.systemOnline()) {
      startPolling(r);
      return;
    }
    mode = Mode::Starting;
    asio::co_spawn(deps.executor, configure(shared_from_this(), r), asio::detached);
  }

  // Static with a shared self, so the object lives through the suspension even if its owner is
  // destroyed meanwhile.
  static Task<void> configure(std::shared_ptr<Impl> self, std::shared_ptr<Run> r) {
    StockRealtimeConfig config;
    try {
      config = co_await self->deps.fetchConfig(self->branchId);
    } catch (...) {
      // Silently falls back to polling.
    }
    // The branch may have changed or stop() been called during the fetch; going on would open a
    // channel for a run that has ended.
    if (r->stopped || r != self->run) co_return;
    if (!config.offersLivePush()) {
      self->startPolling(r);
      co_return;
    }
    self->mode = Mode::Subscribed;
    self->realtime = std::make_unique<RealtimeClient>(self->deps.executor, config.supabaseUrl, config.supabaseAnonKey,
                                                      self->deps.log, self->deps.realtime);
    // The client belongs to Impl and holds this callback, so a strong pointer here would make the
    // two keep each other alive.
    std::weak_ptr<Impl> weak = self;
    self->realtime->subscribe(config.channel, "stock_update", [weak, r](const Json& payload) {
      auto self = weak.lock();
      if (!self || !payload.is_object() || !payload.contains("updates") || !payload["updates"].is_array()) return;
      self->deliver(r, stockUpdatesFromJson(payload["updates"]));
    });
  }

  void startPolling(const std::shared_ptr<Run>& r) {
    mode = Mode::Polling;
    pollTimer = std::make_shared<Timer>(deps.executor);
    pollTimer->expires_after(deps.pollEvery);
    schedulePoll(r, pollTimer);
  }

  void schedulePoll(std::shared_ptr<Run> r, std::shared_ptr<Timer> timer) {
    std::weak_ptr<Impl> weak = shared_from_this();
    timer->async_wait([weak, r, timer](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || r->stopped || self->pollTimer != timer) return;
      // The next tick counts from the last expiry, so delays in handling do not add up. It is
      // armed before the online check, so an offline tick skips one fetch but does not end the
      // polling.
      timer->expires_at(timer->expiry() + self->deps.pollEvery);
      self->schedulePoll(r, timer);
      if (!self->deps.systemOnline()) return;
      asio::co_spawn(self->deps.executor, poll(self, r), asio::detached);
    });
  }

  static Task<void> poll(std::shared_ptr<Impl> self, std::shared_ptr<Run> r) {
    std::vector<pos::CatalogProduct> products;
    try {
      products = co_await self->deps.fetchProducts(self->branchId);
    } catch (...) {
      co_return;  // the next tick tries again
    }
    std::vector<StockUpdate> updates;
    updates.reserve(products.size());
    for (const auto& p : products) updates.push_back({p.id, p.stockInBranch});
    self->deliver(r, std::move(updates));
  }
};

LiveStock::LiveStock(LiveStockDeps deps, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->deps = std::move(deps);
  impl_->handler = std::move(handler);
}

LiveStock::~LiveStock() { impl_->stop(); }

void LiveStock::update(const std::string& branchId, bool enabled) {
  bool changed = branchId != impl_->branchId || enabled != impl_->enabled;
  // The same inputs leave an active run alone, so repeated calls do not drop the channel or
  // restart the poll timer.
  if (!changed && impl_->run) return;
  impl_->branchId = branchId;
  impl_->enabled = enabled;
  // Stopping first marks the old Run, so answers for the previous branch cannot reach the handler
  // under the new one.
  impl_->stop();
  impl_->start();
}

void LiveStock::stop() {
  impl_->stop();
  impl_->enabled = false;
}

LiveStock::Mode LiveStock::mode() const { return impl_->mode; }

bool LiveStock::realtimeJoined() const { return impl_->realtime && impl_->realtime->joined(); }

}  // namespace tallix::offline
