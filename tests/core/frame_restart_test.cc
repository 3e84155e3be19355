// Two starts of the program over one data folder and the devserver: a shift
// left with "Cerrar app" and work on the machine opens again in the frame,
// with no sign-in, and the frame's coordinator delivers the work once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/frame_screens.h"
#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/core_services.h"
#include "core/devserver_core.h"
#include "core/frame_presenter.h"
#include "core/interface.h"
#include "services/run_scoped_store.h"
#include "core/updates.h"
#include "devserver/devserver_process.h"
#include "offline/sale_outbox.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

using testing::DevServerProcess;
using testing::TestLoop;

// One run of the program: its services over the data folder and the
// interface of its document, as the app builds them (browser mode).
struct ProgramRun {
  // The services come first because the updates, the context and the frame factory are all built
  // from them. The bridge is constructed from table before this body runs, so table has to stay
  // declared ahead of it.
  ProgramRun(TestLoop& loop, Worker& db, HttpClient& http, const std::filesystem::path& folder, bool& online)
      : bridge(loop.executor(), table) {
    services = std::make_unique<CoreServices>(CoreServicesDeps{loop.executor(), db, db.executor(), folder, false,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr, http,
                                                               [&online] { return online; }, &runStore});
    updates = std::make_unique<Updates>(*services, UpdaterCommands{});
    app::registerFrameIntents(table, bridge);
    ctx = std::make_unique<CoreContext>(CoreContext{loop.executor(), bridge, false, runStore, nullptr, nullptr,
                                                    nullptr, nullptr, [] {}, services.get(), updates.get(),
                                                    app::frameFactory({loop.executor(), bridge, *services, {}}),
                                                    nullptr});
  }
  // The root waits for an address before it boots, so setAddress has to come before the wait. A
  // failed ASSERT leaves this method but not the test, so callers check frame() afterwards.
  void boot(TestLoop& loop) {
    iface = std::make_unique<Interface>(*ctx);
    iface->root()->setAddress("http://127.0.0.1/");
    ASSERT_TRUE(loop.runUntil([&] { return !iface->root()->state().booting; }));
    loop.poll();
  }
  // Null before boot(), after end(), and when the interface holds something other than a
  // FramePresenter.
  FramePresenter* frame() { return iface ? dynamic_cast<FramePresenter*>(iface->frame()) : nullptr; }
  // The order matters: the interface goes first, settling lets the tasks it left finish while the
  // services still exist, and the preferences are flushed before their owner is destroyed. ctx and
  // updates were built over those services, so a run can't be booted again after this.
  void end(TestLoop& loop) {
    iface.reset();
    loop.settle();
    loop.run(services->prefs().flush());
    services.reset();
  }

  // New for each run, unlike the data folder, so what the first run puts here doesn't reach the
  // second.
  MemoryRunScopedStore runStore;
  bridge::CommandTable table;
  bridge::Bridge bridge;
  std::unique_ptr<CoreServices> services;
  std::unique_ptr<Updates> updates;
  std::unique_ptr<CoreContext> ctx;
  std::unique_ptr<Interface> iface;
};

class FrameRestartTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart: pid 4242 gives
  // tallix-restart-4242. Removing first clears what an earlier process with the same id may have
  // left.
  FrameRestartTest() : folder(std::filesystem::temp_directory_path() / ("tallix-restart-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~FrameRestartTest() override { std::filesystem::remove_all(folder); }

  DevServerProcess server;
  TestLoop loop;
  Worker db{"db"};
  HttpClient http;
  std::filesystem::path folder;
  // Each run holds a reference to this flag and reads it whenever it is asked, so flipping it
  // mid-run drops or restores the connection at once.
  bool online = true;
};

TEST_F(FrameRestartTest, CloseKeepingTheSessionThenANewStartDeliversTheSaleOnce) {
  const std::string saleId = "00000000-0000-4000-8000-000000000077";
  // Copied out of the block below because the first run and its frame are gone by the time the
  // second is compared with it.
  DesktopSession signedIn;
  {
    ProgramRun first(loop, db, http, folder, online);
    first.services->prefs().set(keys::kApiUrl, server.baseUrl());
    loop.run(first.services->tokens().saveToken(server.signIn("cajero")));
    first.services->saveDesktopSession(cajeroAtCentro());
    first.boot(loop);
    ASSERT_TRUE(first.frame());
    signedIn = first.frame()->state().session;

    // The connection drops; a sale is queued on this machine.
    online = false;
    pos::SalePayload sale;
    sale.clientSaleId = saleId;
    sale.branchId = "br-centro";
    sale.paymentMethod = "efectivo";
    sale.items = {{"prod-001", 1, std::nullopt}};
    sale.createdAt = isoNow();
    ASSERT_TRUE(loop.run(first.services->saleOutbox().submitSale(sale)).provisional);

    auto& dialog = first.frame()->shiftClose();
    dialog.open();
    loop.run(dialog.run());
    ASSERT_EQ(dialog.view()["result"]["reason"], "offline");
    dialog.exitKeepingSession();
    EXPECT_FALSE(dialog.isOpen());
    first.end(loop);
  }
  EXPECT_EQ(server.devView("sales?clientSaleId=" + saleId)["sales"].size(), 0u);

  // The next start, with the connection back.
  online = true;
  ProgramRun second(loop, db, http, folder, online);
  // Checked before boot() because the starting frame sets the marker, as the later check shows.
  EXPECT_FALSE(second.services->shiftAlive().isShiftAlive()) << "a new run starts without the marker";
  second.boot(loop);
  ASSERT_TRUE(second.iface->root()->state().session) << "no sign-in";
  ASSERT_TRUE(second.frame());
  EXPECT_EQ(second.frame()->state().session.branchId, signedIn.branchId);
  EXPECT_EQ(second.frame()->state().session.loginId, signedIn.loginId);
  EXPECT_TRUE(second.services->shiftAlive().isShiftAlive());

  // Nothing else asks: the frame's coordinator syncs as it starts.
  loop.settle();
  auto sales = server.devView("sales?clientSaleId=" + saleId)["sales"];
  // One sale alone would also hold if a repeat were merged under the same id; the submissions
  // count of 1 is what rules out a second delivery.
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0]["submissions"], 1);
  EXPECT_EQ(loop.run(second.services->syncStore().countPendingSales()), 0);
  EXPECT_EQ(second.frame()->view()["sync"]["state"], "synced");
  second.end(loop);
}

}  // namespace
}  // namespace tallix::core
