// The update flow end to end: the interface's operations over the shell's
// updater against the devserver's signed release feed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/updates.h"
#include "devserver/devserver_process.h"
#include "minisign_sign.h"
#include "platform/linux/installer_launcher.h"
#include "runtime/build_settings.h"
#include "runtime/http_client.h"
#include "shell/updater.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

namespace fs = std::filesystem;
using testing::DevServerProcess;
using testing::TestLoop;

// Records what the Linux launcher would start, without starting it.
struct RecordingLauncher : platform::InstallerLauncher {
  // One entry per launch, so the tests can tell no launch from one, and one from two.
  std::vector<std::vector<std::string>> commands;
  std::string packageBytes;
  void launch(const fs::path& package) override {
    // The command comes from the real Linux launcher, so the test checks the arguments that would
    // be used on a till.
    commands.push_back(platform::linux_::PackageInstallerLauncher().commandFor(package));
    // The bytes are read at the launch, while the package is certain to be there, and compared
    // later with what the server offers.
    std::ifstream in(package, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    packageBytes = ss.str();
  }
};

// Each test makes a new key pair. The devserver signs its release with the secret half and the
// updater checks with the public one. startServer() also creates the updater, so it has to run
// before any check made through updates().
class UpdatesDevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tallix-updates-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, which is why it gets the string's own
    // buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    temp = tmpl;
    keys = devserver::makeMinisignKeyPair();
    // The stream is a temporary and closes at the end of the statement, so the key is complete on
    // disk before a server reads it.
    std::ofstream(temp / "release.key") << keys.secretKeyFile;
    fs::create_directory(temp / "packages");
  }
  void TearDown() override { fs::remove_all(temp); }

  void startServer(const std::string& version, bool tamper = false) {
    std::vector<std::string> args = {"--release-key", (temp / "release.key").string(), "--release-version", version};
    if (tamper) args.push_back("--tamper-release");
    server = std::make_unique<DevServerProcess>(args);
    shell::UpdaterSettings s;
    s.backendHost = server->baseUrl();
    s.feedPath = build::kReleaseFeedPath;
    s.publicKey = devserver::base64Encode(keys.publicKeyFile);
    // Versions are compared with this one: 0.1.30 and 0.1.31 are not newer, 0.1.32 is.
    s.currentVersion = "0.1.31";
    s.platform = "linux-x86_64";
    s.tempRoot = temp / "packages";
    // The exit code is noted down where the real shell would end the process, which would take the
    // test with it.
    updater = std::make_unique<shell::Updater>(s, http, launcher, [this](int code) { exitCodes.push_back(code); });
  }

  Updates updates(bool shell = true) {
    UpdaterCommands commands{
        [this]() -> Task<std::optional<Json>> {
          // Counted before the request goes out, so a check that fails counts as well.
          ++feedChecks;
          auto d = co_await updater->checkUpdate();
          co_return d ? std::optional<Json>(d->toJson()) : std::nullopt;
        },
        [this](std::int64_t rid) { return updater->downloadAndInstallUpdate(rid); }};
    return Updates(Updates::Deps{shell, [this] { return online; }, [] { return false; },
                                 [this](const std::string& l, const std::string& c, const std::string& m) {
                                   logs.push_back(l + " " + c + " " + m);
                                 },
                                 commands, "0.1.31", "0.1.14"});
  }
  UpdateProgressFn recorder() {
    return [this](const UpdateProgress& p) { progress.push_back(p); };
  }

  TestLoop loop;
  HttpClient http;
  fs::path temp;
  devserver::MinisignKeyPair keys;
  std::unique_ptr<DevServerProcess> server;
  RecordingLauncher launcher;
  std::unique_ptr<shell::Updater> updater;
  std::vector<int> exitCodes;
  bool online = true;
  int feedChecks = 0;
  std::vector<UpdateProgress> progress;
  std::vector<std::string> logs;
};

TEST_F(UpdatesDevserverTest, SameOrLowerVersionIsCurrent) {
  // Installing is asked for in both cases, yet neither version is offered. Each pass replaces the
  // server and the updater of the one before.
  for (const char* v : {"0.1.31", "0.1.30"}) {
    SCOPED_TRACE(v);
    startServer(v);
    EXPECT_EQ(loop.run(updates().checkForUpdates(true, recorder())), (UpdateResult{"current", {}, {}}));
  }
  EXPECT_TRUE(launcher.commands.empty());
  EXPECT_TRUE(logs.empty());
}

TEST_F(UpdatesDevserverTest, NewerVersionIsAvailableWithoutDownloading) {
  startServer("0.1.32");
  // With false the newer version is only reported, and the empty packages folder shows that no
  // download was begun.
  EXPECT_EQ(loop.run(updates().checkForUpdates(false, recorder())), (UpdateResult{"available", "0.1.32", {}}));
  EXPECT_TRUE(launcher.commands.empty());
  EXPECT_TRUE(fs::is_empty(temp / "packages"));
}

TEST_F(UpdatesDevserverTest, InstallHandsTheVerifiedPackageToTheInstallerAndEndsTheProcess) {
  startServer("0.1.32");
  // Kept in a local because the operation is still open when the statement ends. The other tests
  // can use a temporary, since theirs finishes within loop.run().
  auto u = updates();
  auto result = loop.start(u.checkForUpdates(true, recorder()));
  // The operation does not finish after the exit call, so loop.run() would wait for ever. The
  // second condition ends the wait if it finishes after all.
  ASSERT_TRUE(loop.runUntil([&] { return !exitCodes.empty() || result->done; }));
  EXPECT_FALSE(result->done) << "no answer reaches the caller";
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ(progress, (std::vector<UpdateProgress>{{"checking", {}}, {"downloading", "0.1.32"}}));
  EXPECT_EQ(logs, std::vector<std::string>{"info updater Descargando v0.1.32…"});
  ASSERT_EQ(launcher.commands.size(), 1u);
  const auto& cmd = launcher.commands[0];
  ASSERT_EQ(cmd.size(), 5u);
  // The last argument is the path of the package, which differs from run to run, so only the four
  // before it are compared.
  EXPECT_EQ(std::vector<std::string>(cmd.begin(), cmd.end() - 1),
            (std::vector<std::string>{"pkexec", "apt-get", "install", "-y"}));
  // The package lies in a folder of its own inside packages, hence the two steps up.
  EXPECT_EQ(fs::path(cmd[4]).parent_path().parent_path(), temp / "packages");

  auto feed = server->request("GET", build::kReleaseFeedPath).json();
  std::string url = feed["platforms"]["linux-x86_64"]["url"];
  // The feed gives a full address and request() takes a path, so the server's part is cut off.
  auto artifact = server->request("GET", url.substr(server->baseUrl().size()));
  EXPECT_EQ(launcher.packageBytes, artifact.body);
}

TEST_F(UpdatesDevserverTest, TamperedArtifactIsRefusedAndNothingIsInstalled) {
  startServer("0.1.32", true);
  EXPECT_EQ(loop.run(updates().checkForUpdates(true, recorder())),
            (UpdateResult{"error", {}, std::string("Error al buscar actualizaciones")}));
  EXPECT_TRUE(launcher.commands.empty());
  EXPECT_TRUE(exitCodes.empty());
  // The refused download is not left behind. The log below shows that it had begun, so the release
  // was turned down afterwards.
  EXPECT_TRUE(fs::is_empty(temp / "packages"));
  EXPECT_EQ(logs, (std::vector<std::string>{"info updater Descargando v0.1.32…",
                                            "error updater Error al buscar actualizaciones"}));
}

TEST_F(UpdatesDevserverTest, OfflineOrOutsideTheShellIsUnavailableWithoutAnyReport) {
  startServer("0.1.32");
  online = false;
  EXPECT_EQ(loop.run(updates().checkForUpdates(true, recorder())), (UpdateResult{"unavailable", {}, {}}));
  online = true;
  EXPECT_EQ(loop.run(updates(false).checkForUpdates(true, recorder())), (UpdateResult{"unavailable", {}, {}}));
  // Both answers come before the feed is asked, even though a newer version is waiting there.
  EXPECT_EQ(feedChecks, 0);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace tallix::core
