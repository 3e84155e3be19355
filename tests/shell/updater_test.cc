/*
 * Runs the updater from feed check to installer start against a loopback server, with keys and
 * signatures made in the test. A test publishes a feed, checkUpdate() turns it into an update with
 * a rid, and downloadAndInstallUpdate() takes that rid, fetches and verifies the package and
 * passes it to the launcher. Exit, restart and log calls are recorded, so the test process
 * outlives them. FakeLauncher follows the path that ends the process at once; WaitedInstaller
 * follows the one that waits, then restarts or reports a failure. Settings and version ordering
 * are checked on their own at the end.
 */
#include "shell/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/installer_launcher.h"
#include "platform/linux/installer_launcher.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"
#include "updater_test_keys.h"
#include "updater_test_server.h"

namespace tallix::shell {
namespace {

namespace fs = std::filesystem;
using testing::StaticHttpServer;
using testing::TestKey;
using testing::TestLoop;

const std::string kFeedPath = "/storage/v1/object/public/desktop-releases/latest.json";
// The literal is split after \x7f because the hex escape would otherwise take in the E, itself a
// hex digit.
const std::string kArtifact = "\x7f" "ELF installer package 0.1.32 \x01\x02\x03";

// Keeps waitsForInstaller() at its inherited answer, so the updater ends the process after
// launch(). The package is read during the call, as proof of what an installer would find at that
// moment, and recorded before the optional throw, so a failed start still counts as a launch.
struct FakeLauncher : platform::InstallerLauncher {
  std::vector<fs::path> launched;
  std::string bytesAtLaunch;
  bool fail = false;
  void launch(const fs::path& package) override {
    launched.push_back(package);
    std::ifstream in(package, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytesAtLaunch = ss.str();
    if (fail) throw std::runtime_error("no installer");
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tallix-updater-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    temp = tmpl;
    server.set("/releases/tallix-pos_0.1.32_amd64.deb", kArtifact);
  }
  void TearDown() override { fs::remove_all(temp); }

  // The version is one patch below the 0.1.32 that the install tests publish, and tempRoot is the
  // fixture's own directory, so a test can see what the updater leaves there.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.backendHost = server.baseUrl();
    s.feedPath = kFeedPath;
    s.publicKey = key.publicKeyBase64();
    s.currentVersion = "0.1.31";
    s.platform = "linux-x86_64";
    s.tempRoot = temp;
    return s;
  }

  // Both platforms carry the same signature, but url replaces the Linux address alone. The Windows
  // entry stays when a test erases the Linux one, so a lookup under the wrong platform would show.
  Json feed(const std::string& version, const std::string& signature, const std::string& url = "") {
    return Json{{"version", version},
                {"notes", "Mejoras"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"windows-x86_64", {{"url", server.baseUrl() + "/releases/tallix-pos_0.1.32_x64.msi"},
                                      {"signature", signature}}},
                  {"linux-x86_64",
                   {{"url", url.empty() ? server.baseUrl() + "/releases/tallix-pos_0.1.32_amd64.deb" : url},
                    {"signature", signature}}}}}};
  }

  Updater makeUpdater() {
    return Updater(settings(), http, launcher, [this](int code) { exitCodes.push_back(code); });
  }

  bool tempIsEmpty() { return fs::is_empty(temp); }

  // Publishes 0.1.32 with this signature, finds it and installs it until the
  // process is told to end or the command answers: the process ends with 0.
  void installPublished(Updater& updater, const std::string& signature) {
    server.set(kFeedPath, feed("0.1.32", signature).dump());
    auto update = loop.run(updater.checkUpdate());
    // A failed ASSERT leaves this helper but not the test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(update);
    // Started rather than run to its end, since a successful install gives no answer to wait for.
    install = loop.start(updater.downloadAndInstallUpdate(update->rid));
    ASSERT_TRUE(loop.runUntil([&] { return !exitCodes.empty() || install->done; }));
    EXPECT_EQ(exitCodes, std::vector<int>{0});
  }

  // Members are destroyed in reverse order, so the loop outlives the pending command held in
  // install.
  TestLoop loop;
  HttpClient http;
  StaticHttpServer server;
  TestKey key = TestKey::make();
  FakeLauncher launcher;
  std::vector<int> exitCodes;
  fs::path temp;
  std::shared_ptr<TestLoop::Result<bool>> install;  // the last installPublished's command
};

TEST_F(UpdaterTest, SameOrLowerVersionIsNoUpdate) {
  for (const char* v : {"0.1.31", "0.1.30", "0.0.99", "0.1.31-rc.1"}) {
    SCOPED_TRACE(v);
    server.set(kFeedPath, feed(v, key.signatureBase64(kArtifact)).dump());
    auto updater = makeUpdater();
    EXPECT_EQ(loop.run(updater.checkUpdate()), std::nullopt);
  }
}

TEST_F(UpdaterTest, NewerVersionIsDescribedWithoutDownloading) {
  server.set(kFeedPath, feed("0.1.32", key.signatureBase64(kArtifact)).dump());
  auto updater = makeUpdater();
  auto update = loop.run(updater.checkUpdate());
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->version, "0.1.32");
  EXPECT_EQ(update->currentVersion, "0.1.31");
  EXPECT_EQ(update->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(update->body, "Mejoras");
  EXPECT_EQ(update->rawJson["version"], "0.1.32");
  EXPECT_EQ(server.requested(), std::vector<std::string>{kFeedPath});
  EXPECT_TRUE(launcher.launched.empty());
}

TEST_F(UpdaterTest, BadFeedsFailTheCheck) {
  Json noEntry = feed("0.1.32", "sig");
  noEntry["platforms"].erase("linux-x86_64");
  Json entryWithoutSignature = feed("0.1.32", "sig");
  entryWithoutSignature["platforms"]["linux-x86_64"].erase("signature");
  // Each row is a body and a status that must make the check throw. With version 0.1.31 and no
  // Linux entry it still throws, so being up to date does not hide a missing platform. The 500 row
  // carries a valid feed, so the status alone has to fail it.
  std::vector<std::tuple<const char*, std::string, int>> cases = {
      {"not JSON", "<html>", 200},
      {"no version", Json{{"platforms", Json::object()}}.dump(), 200},
      {"version is not semantic", feed("0.1", "sig").dump(), 200},
      {"no entry for this machine, even when current", [&] { auto f = noEntry; f["version"] = "0.1.31"; return f.dump(); }(), 200},
      {"no entry for this machine", noEntry.dump(), 200},
      {"entry without signature", entryWithoutSignature.dump(), 200},
      {"server error", feed("0.1.32", "sig").dump(), 500},
  };
  for (const auto& [name, body, status] : cases) {
    SCOPED_TRACE(name);
    server.set(kFeedPath, body, status);
    auto updater = makeUpdater();
    EXPECT_THROW(loop.run(updater.checkUpdate()), std::runtime_error);
  }
  // Port 1 on loopback is expected to have no listener, so the connection itself fails.
  auto unreachable = settings();
  unreachable.backendHost = "http://127.0.0.1:1";
  Updater updater(unreachable, http, launcher, [](int) {});
  EXPECT_THROW(loop.run(updater.checkUpdate()), std::runtime_error);
}

TEST_F(UpdaterTest, VerifiedPackageGoesToTheLauncherAndTheProcessEnds) {
  auto updater = makeUpdater();
  ASSERT_NO_FATAL_FAILURE(installPublished(updater, key.signatureBase64(kArtifact)));
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.bytesAtLaunch, kArtifact);
  EXPECT_TRUE(launcher.launched[0].is_absolute());
  // The package sits in a directory of its own under tempRoot, with a fixed name rather than the
  // one in the URL.
  EXPECT_EQ(launcher.launched[0].parent_path().parent_path(), temp);
  EXPECT_EQ(launcher.launched[0].filename(), "tallix-pos-update.deb");
  loop.poll();
  EXPECT_FALSE(install->done) << "the command must not answer once the installer runs";
}

TEST_F(UpdaterTest, InstallerThatCannotStartStillEndsTheProcess) {
  launcher.fail = true;
  auto updater = makeUpdater();
  // false selects the signature over the bytes themselves instead of their hash, so this test
  // covers that form too. The exit code is still 0 although launch() throws.
  ASSERT_NO_FATAL_FAILURE(installPublished(updater, key.signatureBase64(kArtifact, false)));
  EXPECT_EQ(launcher.launched.size(), 1u);
}

TEST_F(UpdaterTest, NothingIsWrittenOrStartedUnlessTheSignatureVerifies) {
  auto other = TestKey::make();
  std::string tampered = kArtifact;
  // Flips one bit of the last byte, 0x03 to 0x23, so the length stays the same and the signature
  // has to catch it.
  tampered.back() ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    std::string artifactPath;
  };
  // The first three rows fail on the signature; the last two carry a valid one and fail on
  // fetching the package. missing.deb has no answer set, so the server returns 404.
  std::vector<Case> cases = {
      {"tampered artifact", key.signatureBase64(kArtifact), "/releases/tampered.deb"},
      {"signed by another key", other.signatureBase64(kArtifact), "/releases/tallix-pos_0.1.32_amd64.deb"},
      {"signature is garbage", "bm90IGEgc2lnbmF0dXJl", "/releases/tallix-pos_0.1.32_amd64.deb"},
      {"download fails", key.signatureBase64(kArtifact), "/releases/missing.deb"},
      {"not an http address", key.signatureBase64(kArtifact), "file:///etc/hostname"},
  };
  server.set("/releases/tampered.deb", tampered);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = c.artifactPath.starts_with("/") ? server.baseUrl() + c.artifactPath : c.artifactPath;
    server.set(kFeedPath, feed("0.1.32", c.signature, url).dump());
    auto updater = makeUpdater();
    // The check succeeds in every row: signature and address are judged at install time.
    auto update = loop.run(updater.checkUpdate());
    ASSERT_TRUE(update);
    EXPECT_THROW(loop.run(updater.downloadAndInstallUpdate(update->rid)), std::runtime_error);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(tempIsEmpty());
  }
  auto updater = makeUpdater();
  EXPECT_THROW(loop.run(updater.downloadAndInstallUpdate(42)), std::runtime_error);
}

// The real Linux launcher running a stand-in for pkexec + apt; the restart is
// recorded instead of replacing the test process.
struct WaitedInstaller : platform::InstallerLauncher {
  explicit WaitedInstaller(std::vector<std::string> command) : real(std::move(command)) {}
  platform::linux_::PackageInstallerLauncher real;
  int restarts = 0;
  void launch(const fs::path& package) override { real.launch(package); }
  bool waitsForInstaller() const override { return true; }
  void install(const fs::path& package) override { real.install(package); }
  void restartProgram() override { ++restarts; }
};

TEST_F(UpdaterTest, AWaitedInstallerRestartsOnSuccessAndOnFailureTheTillKeepsRunning) {
  server.set(kFeedPath, feed("0.1.32", key.signatureBase64(kArtifact)).dump());
  const auto installed = temp / "installed.deb";
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string failure;  // "" when it installs
  };
  // Order matters: the first row leaves installed.deb in temp, and the directory check in the
  // later rows expects to find it.
  const Case cases[] = {
      {"installs", {"sh", "-c", "sleep 0.2; cp \"$0\" '" + installed.string() + "'"}, ""},
      {"fails", {"sh", "-c", "exit 100"}, "El instalador terminó con el estado 100"},
      {"cannot start", {"tallix-no-such-installer-program"}, "No se pudo iniciar el instalador: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaitedInstaller installer(c.command);
    std::vector<std::string> logged;
    // A new updater per row starts with no failed version remembered: the last row is offered
    // 0.1.32 although the row before failed on it.
    Updater updater(settings(), http, installer, [this](int code) { exitCodes.push_back(code); },
                    [&](const std::string& m) { logged.push_back(m); });
    auto update = loop.run(updater.checkUpdate());
    ASSERT_TRUE(update);
    auto install = loop.start(updater.downloadAndInstallUpdate(update->rid));
    // Success shows as a restart, since the command stays unanswered; failure shows as the command
    // finishing.
    ASSERT_TRUE(loop.runUntil([&] { return install->done || installer.restarts > 0; }));
    loop.poll();
    EXPECT_TRUE(exitCodes.empty()) << "the till never just closes";
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{installed}) << "the downloaded package is gone";
    if (c.failure.empty()) {
      EXPECT_EQ(installer.restarts, 1);
      EXPECT_FALSE(install->done) << "the command does not answer once the new version starts";
      std::ifstream in(installed, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kArtifact) << "restarted only after the installer ended";
      EXPECT_TRUE(logged.empty());
      continue;
    }
    EXPECT_EQ(installer.restarts, 0);
    ASSERT_TRUE(install->done);
    ASSERT_TRUE(install->error);
    EXPECT_THROW(std::rethrow_exception(install->error), std::runtime_error);
    EXPECT_EQ(logged, std::vector<std::string>{"No se pudo instalar v0.1.32: " + c.failure});
    // That version is not tried again in this run.
    EXPECT_FALSE(loop.run(updater.checkUpdate()));
  }
}

TEST(UpdaterSettingsTest, FeedIsHttpsOnAPlainHostName) {
  HttpClient http;
  struct NoLauncher : platform::InstallerLauncher {
    void launch(const fs::path&) override {}
  } launcher;
  UpdaterSettings s;
  s.backendHost = "tallix-platform.supabase.co";
  s.feedPath = kFeedPath;
  Updater updater(s, http, launcher, [](int) {});
  EXPECT_EQ(updater.feedUrl(), "https://tallix-platform.supabase.co" + kFeedPath);
  // A host with a scheme keeps it, and its trailing slash is dropped because feedPath starts with
  // one.
  s.backendHost = "http://127.0.0.1:8787/";
  EXPECT_EQ(Updater(s, http, launcher, [](int) {}).feedUrl(), "http://127.0.0.1:8787" + kFeedPath);
}

TEST(SemverTest, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    // nullopt stands for a pair that can't be compared because one side is not a valid semantic
    // version.
    std::optional<int> sign;
  };
  // Numbers compare as numbers, so 10 beats 9 and beta.2 comes before beta.11. A pre-release comes
  // before its release, a numeric identifier before a textual one, and build metadata is ignored.
  // Two parts, a leading v, a leading zero and an empty text are refused.
  std::vector<Case> cases = {
      {"0.1.32", "0.1.31", 1},        {"0.1.31", "0.1.31", 0},       {"0.1.30", "0.1.31", -1},
      {"0.1.10", "0.1.9", 1},         {"1.0.0", "0.99.99", 1},       {"0.1.32-beta", "0.1.32", -1},
      {"0.1.32-beta.2", "0.1.32-beta.11", -1}, {"0.1.32-alpha", "0.1.32-1", 1},
      {"0.1.32+build.5", "0.1.32", 0}, {"0.1", "0.1.0", std::nullopt}, {"v0.1.32", "0.1.31", std::nullopt},
      {"0.01.2", "0.1.2", std::nullopt}, {"", "0.1.31", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto r = compareSemver(c.a, c.b);
    if (!c.sign) {
      EXPECT_EQ(r, std::nullopt);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r < 0 ? -1 : (*r > 0 ? 1 : 0), *c.sign);
    }
  }
}

}  // namespace
}  // namespace tallix::shell
