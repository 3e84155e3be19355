// The sync engine as the process's services (one of each outbox, one
// connectivity state) shared by the screens, against a real devserver, and the
// platform's online reports feeding the connectivity state.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "app/view_facilities.h"
#include "bridge/command_table.h"
#include "core/core_services.h"
#include "devserver/devserver_process.h"
#include "offline/connectivity.h"
#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_coordinator.h"
#include "platform/fake_network_monitor.h"
#include "platform/linux/gio_network_monitor.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::offline {
namespace {

using namespace std::chrono_literals;

// What a frame holds of the sync engine: its own coordinator over the shared services.
struct FrameStandIn {
  explicit FrameStandIn(core::CoreServices& s)
      : coordinator(CoordinatorDeps{s.coreExecutor(), s.syncStore(), s.saleOutbox(), s.stockActionOutbox(),
                                    [&s] { return s.isOnline(); }, s.connectivity()}) {}
  SyncCoordinator coordinator;
};

// Fills in the loop, the database worker, the HTTP client and the monitor; the other dependencies
// are left empty. A null monitor is allowed, as the first test shows.
core::CoreServicesDeps depsOn(tallix::testing::TestLoop& loop, Worker& db, HttpClient& http,
                              platform::NetworkMonitor* network) {
  return core::CoreServicesDeps{loop.executor(), db, db.executor(), {}, false, nullptr, nullptr, nullptr, nullptr,
                                nullptr, http, nullptr, nullptr, network};
}

class ProcessServicesTest : public ::testing::Test {
 protected:
  tallix::testing::TestLoop loop;
  Worker dbWorker{"test-db"};
  HttpClient http;
  tallix::testing::DevServerProcess server;
  TallixFakeMonitor* fake = nullptr;
  std::unique_ptr<platform::GioNetworkMonitor> network;  // outlives the services
  std::unique_ptr<core::CoreServices> services;

  void TearDown() override {
    // The services keep a plain pointer to the monitor, so they go first. The test's own reference
    // to the fake is then dropped on the monitor's thread, where the fake was created; without a
    // monitor there is none to drop.
    services.reset();
    if (network) network->runOnMonitorThread([this](GNetworkMonitor*) { g_object_unref(fake); });
  }

  void start(platform::NetworkMonitor* monitor) {
    services = std::make_unique<core::CoreServices>(depsOn(loop, dbWorker, http, monitor));
    services->prefs().set("tallix_api_url", server.baseUrl());
    loop.run(services->tokens().saveToken(server.signIn("cajero", "br-centro")));
  }
  void startNetwork(bool available) {
    network = std::make_unique<platform::GioNetworkMonitor>(loop.executor(), [this] {
      fake = TALLIX_FAKE_MONITOR(g_object_new(TALLIX_TYPE_FAKE_MONITOR, nullptr));
      // The extra reference is for the monitor, while the one from g_object_new stays with the
      // test so that it can go on switching the fake.
      return G_NETWORK_MONITOR(g_object_ref(fake));
    });
    setNetwork(available);
  }
  void setNetwork(bool available) {
    network->runOnMonitorThread([&](GNetworkMonitor*) { tallix_fake_monitor_set(fake, available); });
    // The monitor reports through the loop's executor, so the change made on its thread takes
    // effect here once the loop has been polled.
    loop.poll();
  }

  std::string queueSale(int n) {
    char id[40];
    // Pads n to twelve digits, so 1 ends in 000000000001. The id has 36 characters and fits the
    // buffer with its terminator.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    pos::SalePayload s;
    s.clientSaleId = id;
    s.branchId = "br-centro";
    s.paymentMethod = "efectivo";
    s.items = {{"prod-001", 1, std::nullopt}};
    s.createdAt = isoNow();
    loop.run(services->syncStore().enqueueOfflineSale(s.toJson(), Json::array()));
    return id;
  }
  int submissions(const std::string& id) {
    auto v = server.devView("sales?clientSaleId=" + id);
    // An unknown sale gives 0, so a sale that never arrived can be told from one that arrived
    // once.
    return v["sales"].empty() ? 0 : v["sales"][0]["submissions"].get<int>();
  }
};

TEST_F(ProcessServicesTest, APassOutlivesTheFrameThatStartedItAndTheNextFrameJoinsIt) {
  start(nullptr);
  auto id = queueSale(1);
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"latencyMs", 1500}, {"count", 1}});

  auto frame = std::make_unique<FrameStandIn>(*services);
  auto first = loop.start(frame->coordinator.syncNow());
  // The frame may be dropped only once the request is under way; the 1500 ms latency keeps it open
  // long enough for the next frame to join.
  ASSERT_TRUE(loop.runUntil([&] { return services->saleOutbox().passRunning() && ExternalWork::pending() > 0; }));
  frame.reset();  // a 401 drops the frame while its pass waits for the server

  FrameStandIn next(*services);  // signed in again
  auto second = loop.start(next.coordinator.syncNow());
  ASSERT_TRUE(loop.runUntil([&] { return first->done && second->done && next.coordinator.status().pendingCount == 0 &&
                                         !services->saleOutbox().passRunning(); }));
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  EXPECT_EQ(submissions(id), 1) << "one pass per process: the next frame joined the one in flight";
  EXPECT_EQ(loop.run(services->syncStore().countPendingSales()), 0);
  EXPECT_EQ(next.coordinator.status().state, "synced");
}

TEST_F(ProcessServicesTest, TheNetworkMonitorDrivesConnectivityAndTheReconnectReplay) {
  // The fake is set to unavailable before the services exist, so connectivity starts out offline
  // at once instead of passing through a delay.
  startNetwork(false);
  start(network.get());
  EXPECT_FALSE(services->isOnline());
  EXPECT_FALSE(services->connectivity().online()) << "first value: the report at creation";
  auto id = queueSale(2);
  FrameStandIn frame(*services);
  frame.coordinator.setEnabled(true);
  loop.settle();
  EXPECT_EQ(frame.coordinator.status().label, "Sin red · 1 en este PC");

  setNetwork(true);
  EXPECT_TRUE(services->isOnline()) << "the report follows at once";
  // The raw report and the settled state differ on purpose: isOnline() changes immediately, while
  // connectivity waits 800 ms, so at 799 it is still offline and no replay has begun.
  loop.advance(799ms);
  EXPECT_FALSE(services->connectivity().online());
  EXPECT_FALSE(services->saleOutbox().passRunning());
  loop.advance(1ms);
  EXPECT_TRUE(services->connectivity().online());
  ASSERT_TRUE(loop.runUntil([&] { return frame.coordinator.status().state == "synced"; }))
      << frame.coordinator.status().label;
  EXPECT_EQ(submissions(id), 1);

  setNetwork(false);
  EXPECT_FALSE(services->isOnline());
  // Going offline takes effect after 120 ms, far sooner than the 800 ms needed to come back.
  loop.advance(120ms);
  EXPECT_FALSE(services->connectivity().online());
  EXPECT_EQ(frame.coordinator.status().label, "Sin conexión");
}

TEST(ViewOnlineReport, ThePagesReportsFeedTheConnectivityState) {
  tallix::testing::TestLoop loop;
  Worker db{"test-db"};
  HttpClient http;
  app::ViewOnlineReport view;
  bridge::CommandTable table;
  view.registerCommands(table);
  // The view itself serves as the network monitor. It is declared before the services and so is
  // destroyed after them.
  core::CoreServices services(depsOn(loop, db, http, &view));
  auto report = [&](bool online) { loop.run(table.invoke("view.online", Json{{"online", online}})); };

  report(false);
  EXPECT_FALSE(services.isOnline());
  loop.advance(119ms);
  EXPECT_TRUE(services.connectivity().online());
  loop.advance(1ms);
  EXPECT_FALSE(services.connectivity().online());

  report(true);
  loop.advance(500ms);
  report(true);  // every report is a signal: the wait starts again
  // 1299 ms after the first online report but 799 after the second, so still offline. Had the wait
  // not been restarted, the state would have changed at 800.
  loop.advance(799ms);
  EXPECT_FALSE(services.connectivity().online());
  loop.advance(1ms);
  EXPECT_TRUE(services.connectivity().online());
}

}  // namespace
}  // namespace tallix::offline
