// Several hundred sales while the server fails, drops and delays at random
// and the connection flaps; then everything drains: none lost, none doubled.
#include <random>

#include "sync_devserver.h"

namespace tallix::offline::testing {
namespace {

using Json = tallix::Json;

class Soak : public DevServerSync {
 protected:
  std::mt19937 rng{20261215};
  bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; }
  void maybeFault(bool mayHold = true) {
    static const Json kinds[] = {
        {{"status", 503}}, {{"status", 500}}, {{"status", 429}}, {{"dropAfterCommit", true}},
        {{"dropBeforeCommit", true}}, {{"latencyMs", 20}},
    };
    if (!chance(0.4)) return;
    Json f = mayHold && noAnswers > 0 && chance(0.01) ? Json{{"noAnswer", true}}
                                                : kinds[std::uniform_int_distribution<>(0, 5)(rng)];
    if (f.contains("noAnswer")) --noAnswers;
    f["method"] = "POST";
    f["path"] = "/api/sales";
    f["count"] = 1;
    server.addFault(f);
  }
  int noAnswers = 2;
};

TEST_F(Soak, HundredsOfSalesUnderFaultsAndFlappingArriveExactlyOnce) {
  constexpr int kSales = 300;
  int provisional = 0;
  std::vector<std::string> refused;
  for (int n = 1; n <= kSales; ++n) {
    if (chance(0.1)) online = !online;
    server.clearFaults();
    maybeFault();
    auto id = saleId(n);
    if (n % 25 == 0) {
      // A replay pass now and then, under faults of its own.
      for (int i = 0; i < 5; ++i) maybeFault();
      drive(sales->syncPendingSales());
      server.clearFaults();
      maybeFault(false);
    }
    try {
      provisional += drive(sales->submitSale(sale(id))).provisional ? 1 : 0;
    } catch (const core::ApiError& e) {
      ASSERT_EQ(e.status, 429) << "only a 429 refuses a sale here";
      refused.push_back(id);
    }
  }
  // The cashier confirms the refused carts again, same sale.
  server.clearFaults();
  online = true;
  for (auto& id : refused) EXPECT_FALSE(drive(sales->submitSale(sale(id))).provisional);

  for (int pass = 0; pass < 10 && !pendingIds().empty(); ++pass) drive(sales->syncPendingSales());
  EXPECT_TRUE(pendingIds().empty());
  EXPECT_TRUE(loop.run(store->listFailedSales()).empty());
  EXPECT_GT(provisional, 0);
  EXPECT_GT(log.count("sync", "Reintento pendiente "), 0) << "the replay met faults";

  auto all = server.devView("sales");
  std::map<std::string, int> seen;
  for (auto& s : all["sales"]) seen[s.value("clientSaleId", "")]++;
  for (int n = 1; n <= kSales; ++n) EXPECT_EQ(seen[saleId(n)], 1) << saleId(n);
}

}  // namespace
}  // namespace tallix::offline::testing
