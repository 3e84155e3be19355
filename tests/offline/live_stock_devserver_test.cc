// Live stock against the devserver: its Realtime endpoint after another
// client's sale, and polling when the server offers no push.
#include <cmath>

#include "offline/live_stock.h"
#include "services/catalog_api.h"
#include "sync_devserver.h"

namespace tallix::offline::testing {
namespace {

using Json = tallix::Json;

// Keeps each callback's updates as a separate list in delivered, so a test can check how many
// deliveries came as well as what they held.
class LiveStockServer : public DevServerSync {
 protected:
  using DevServerSync::DevServerSync;
  std::vector<std::vector<StockUpdate>> delivered;
  std::unique_ptr<LiveStock> make() {
    // Both lambdas capture this, so the LiveStock has to go before the fixture does; the tests
    // hold it in a local.
    return std::make_unique<LiveStock>(liveStockDeps(loop.executor(), services->api(), [this] { return online; }, log.fn()),
                                       [this](std::vector<StockUpdate> u) { delivered.push_back(std::move(u)); });
  }
  // A sale made at the same branch by another till.
  void saleByAnotherClient(const std::string& productId, double qty) {
    auto token = server.signIn("cajera", "br-centro");
    auto res = server.post("/api/sales", sale(newClientId("sale"), productId, qty).toJson(), token);
    ASSERT_EQ(res.status, 201) << res.body;
  }
  std::optional<double> updateFor(const std::string& productId) {
    // Searches the oldest delivery first: a product updated several times gives its earliest
    // quantity, and nullopt means no update has come yet.
    for (auto& list : delivered)
      for (auto& u : list)
        if (u.productId == productId) return u.quantity;
    return std::nullopt;
  }
};

TEST_F(LiveStockServer, RealtimeBringsAnotherClientsSale) {
  auto live = make();
  live->update("br-centro", true);
  ASSERT_TRUE(loop.runUntil([&] { return live->realtimeJoined(); }));
  EXPECT_EQ(live->mode(), LiveStock::Mode::Subscribed);

  double before = server.stockOf("br-centro", "prod-001");
  saleByAnotherClient("prod-001", 2);
  ASSERT_TRUE(loop.runUntil([&] { return updateFor("prod-001").has_value(); }));
  // The update carries the new absolute stock, not the change: with 20 before, the sale of 2 has
  // to arrive as 18.
  EXPECT_EQ(*updateFor("prod-001"), before - 2);
  EXPECT_EQ(*updateFor("prod-001"), server.stockOf("br-centro", "prod-001"));

  // The screen's rule on the server's catalog: a bundle follows its component.
  pos::ApiGet get = [this](std::string path) { return services->api().apiRequest(std::move(path)); };
  auto products = loop.run(pos::fetchBranchProducts(get, "br-centro"));
  auto updated = applyStockUpdates(products, {{"prod-001", 12}});
  for (auto& p : updated) {
    for (auto& b : p.bundleItems) {
      // Only for a bundle of this single component does the 12 alone decide the stock: at 5 per
      // bundle, floor(12 / 5) gives 2, and a quantity below 1 counts as 1, which gives 12.
      if (b.componentProductId != "prod-001" || p.bundleItems.size() != 1) continue;
      EXPECT_EQ(p.stockInBranch, std::floor(12 / std::max(1.0, b.quantity))) << p.id;
    }
  }

  live->update("br-centro", false);
  EXPECT_EQ(live->mode(), LiveStock::Mode::Stopped);
  // The two positions are equal when the first key in a message is masked, and both are npos when
  // there is no key.
  for (auto& [category, message] : log.lines) EXPECT_EQ(message.find("apikey="), message.find("apikey=***"));
}

class LiveStockPolling : public LiveStockServer {
 protected:
  LiveStockPolling() : LiveStockServer({"--no-realtime"}) {}
};

TEST_F(LiveStockPolling, PollingFollowsTheServerWhenRealtimeIsOff) {
  auto live = make();
  live->update("br-centro", true);
  ASSERT_TRUE(loop.runUntil([&] { return live->mode() == LiveStock::Mode::Polling; }));
  // Sold before the first refresh, so that refresh already has to show the lower stock.
  saleByAnotherClient("prod-003", 1);
  loop.advance(44999ms, 1000ms);
  loop.settle();
  EXPECT_TRUE(delivered.empty()) << "the first refresh comes 45000 ms after the start";
  loop.advance(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return !delivered.empty(); }));
  // An empty optional equals no number, so a missing update fails here too.
  EXPECT_EQ(updateFor("prod-003"), server.stockOf("br-centro", "prod-003"));
  EXPECT_GT(delivered[0].size(), 10u) << "one update per product";
}

}  // namespace
}  // namespace tallix::offline::testing
