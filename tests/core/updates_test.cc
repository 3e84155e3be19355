/*
 * Drives Updates and checks its results, progress reports and log entries, with the connection,
 * the shift state and both updater commands answered from fixture fields. make() hands over
 * callbacks that read those fields when they are called, so a test may change them between two
 * calls on one object. Checks that finish go through loop.run. An install that succeeds stays
 * suspended, so those tests use loop.start and loop.poll, then set the event to let it end.
 */
#include "core/updates.h"

#include <gtest/gtest.h>

#include "support/test_loop.h"

namespace tallix::core {
namespace {

using testing::TestLoop;

struct Log {
  std::string level, category, message;
  bool operator==(const Log&) const = default;
};

class UpdatesTest : public ::testing::Test {
 protected:
  // The last argument, 0.1.14, is the lowest version allowed to update itself, as the first test
  // shows. The callbacks capture this, so the returned object must not be used after the fixture
  // is gone.
  Updates make(bool shell = true, std::string version = "0.1.31") {
    return Updates(Updates::Deps{
        shell, [this] { return online; }, [this] { return shiftAlive; },
        [this](const std::string& l, const std::string& c, const std::string& m) { logs.push_back({l, c, m}); },
        UpdaterCommands{[this]() -> Task<std::optional<Json>> {
                          // Counted before the possible failure, so a count of zero proves that
                          // the command was not called at all.
                          ++checks;
                          if (checkFails) throw std::runtime_error("Descarga fallida: estado 500");
                          co_return offered;
                        },
                        [this](std::int64_t rid) -> Task<void> {
                          // The rid is recorded before the failure and processEnded after it,
                          // which tells a refused install from one that went through. The wait
                          // then keeps the coroutine from returning, as when an install ends the
                          // running process.
                          installedRid = rid;
                          if (installFails) throw std::runtime_error("La firma de la actualización no es válida");
                          processEnded = true;
                          co_await never.wait();
                        }},
        std::move(version), "0.1.14"});
  }
  UpdateProgressFn recorder() {
    return [this](const UpdateProgress& p) { progress.push_back(p); };
  }

  TestLoop loop;
  // Built from loop's executor, so it must stay declared after loop: members are initialised in
  // declaration order.
  Event never{loop.executor()};
  bool online = true;
  bool shiftAlive = false;
  bool checkFails = false;
  bool installFails = false;
  std::optional<Json> offered;
  int checks = 0;
  std::optional<std::int64_t> installedRid;
  bool processEnded = false;
  std::vector<UpdateProgress> progress;
  std::vector<Log> logs;
};

TEST_F(UpdatesTest, AutoUpdatesNeedTheShellAndARecentEnoughVersion) {
  EXPECT_TRUE(make(true, "0.1.31").autoUpdatesEnabled());
  // The minimum itself is recent enough: 0.1.14 passes and 0.1.13 does not.
  EXPECT_TRUE(make(true, "0.1.14").autoUpdatesEnabled());
  EXPECT_FALSE(make(true, "0.1.13").autoUpdatesEnabled());
  EXPECT_FALSE(make(false, "0.1.31").autoUpdatesEnabled());
}

TEST_F(UpdatesTest, UnavailableOutsideTheShellOrOfflineWithoutAnyReport) {
  for (bool shell : {false, true}) {
    online = !shell;  // outside the shell while online; inside it while offline
    auto updates = make(shell);
    EXPECT_EQ(loop.run(updates.checkForUpdates(true, recorder())), (UpdateResult{"unavailable", {}, {}}));
  }
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(logs.empty());
}

TEST_F(UpdatesTest, CurrentAndAvailable) {
  auto updates = make();
  EXPECT_EQ(loop.run(updates.checkForUpdates(false, recorder())), (UpdateResult{"current", {}, {}}));
  offered = Json{{"rid", 7}, {"version", "0.1.32"}, {"currentVersion", "0.1.31"}};
  EXPECT_EQ(loop.run(updates.checkForUpdates(false, recorder())), (UpdateResult{"available", "0.1.32", {}}));
  // One entry per call: without the install flag a found version is just returned, and no
  // downloading report follows.
  EXPECT_EQ(progress, (std::vector<UpdateProgress>{{"checking", {}}, {"checking", {}}}));
  EXPECT_FALSE(installedRid);
  EXPECT_TRUE(logs.empty());
}

TEST_F(UpdatesTest, InstallReportsDownloadingLogsAndNeverAnswers) {
  offered = Json{{"rid", 7}, {"version", "0.1.32"}};
  shiftAlive = true;  // asked for by hand, the install happens in the middle of a shift
  auto updates = make();
  auto result = loop.start(updates.checkForUpdates(true, recorder()));
  loop.poll();
  EXPECT_EQ(progress, (std::vector<UpdateProgress>{{"checking", {}}, {"downloading", "0.1.32"}}));
  EXPECT_EQ(logs, (std::vector<Log>{{"info", "updater", "Descargando v0.1.32…"}}));
  EXPECT_EQ(installedRid, 7);
  EXPECT_TRUE(processEnded);
  EXPECT_FALSE(result->done);
  // Releases the suspended install so that its coroutine can finish while the fixture still
  // exists.
  never.set();
  loop.poll();
}

TEST_F(UpdatesTest, AnyFailureIsTheGenericErrorLoggedOnce) {
  // Neither of the thrown texts appears here: the caller and the log get this fixed sentence
  // whichever command failed.
  const UpdateResult error{"error", {}, std::string("Error al buscar actualizaciones")};
  const Log entry{"error", "updater", "Error al buscar actualizaciones"};
  checkFails = true;
  auto updates = make();
  EXPECT_EQ(loop.run(updates.checkForUpdates(true, recorder())), error);
  EXPECT_EQ(logs, std::vector<Log>{entry});

  logs.clear();
  checkFails = false;
  installFails = true;
  offered = Json{{"rid", 3}, {"version", "0.1.32"}};
  EXPECT_EQ(loop.run(updates.checkForUpdates(true, recorder())), error);
  EXPECT_EQ(logs, (std::vector<Log>{{"info", "updater", "Descargando v0.1.32…"}, entry}));

  logs.clear();
  installFails = false;
  offered = Json{{"rid", 3}};  // a description without a version
  EXPECT_EQ(loop.run(updates.checkForUpdates(false, recorder())), error);
  EXPECT_EQ(logs, std::vector<Log>{entry});
}

TEST_F(UpdatesTest, BootTimeUpdate) {
  offered = std::nullopt;
  EXPECT_EQ(loop.run(make(false).bootTimeUpdate(recorder())), (UpdateResult{"unavailable", {}, {}}));
  EXPECT_EQ(loop.run(make(true, "0.1.13").bootTimeUpdate(recorder())), (UpdateResult{"unavailable", {}, {}}));
  // With a shift alive the answer is "current" although the updater was not asked, which the zero
  // count below confirms.
  shiftAlive = true;
  EXPECT_EQ(loop.run(make().bootTimeUpdate(recorder())), (UpdateResult{"current", {}, {}}));
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(progress.empty());

  shiftAlive = false;
  offered = Json{{"rid", 9}, {"version", "0.1.40"}};
  auto updates = make();
  auto result = loop.start(updates.bootTimeUpdate(recorder()));
  loop.poll();
  EXPECT_EQ(installedRid, 9) << "the boot installs what it finds";
  EXPECT_FALSE(result->done);
  never.set();
  loop.poll();
}

}  // namespace
}  // namespace tallix::core
