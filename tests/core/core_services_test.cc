// The service bundle wires every service over one data folder and the
// platform pieces it is given.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/core_services.h"
#include "platform/token_vault.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

using tallix::testing::TestLoop;

// Keeps the token in memory, with nullopt for none. Its methods lock, while the tests read stored
// directly, after the save has finished.
class MemoryVault : public platform::TokenVault {
 public:
  std::optional<std::string> get() override {
    std::lock_guard lock(m);
    return stored;
  }
  void set(const std::string& t) override {
    std::lock_guard lock(m);
    stored = t;
  }
  void clear() override {
    std::lock_guard lock(m);
    stored.reset();
  }
  std::mutex m;
  std::optional<std::string> stored;
};

// Holds what the services are built on, so it must outlive them: each test declares the bundle
// before the services it makes.
struct Bundle {
  TestLoop loop;
  Worker db{"db"};
  Worker native{"native"};
  HttpClient http;
  MemoryVault vault;
  MemoryRunScopedStore hostStore;
  std::vector<std::string> appended;
  // The random suffix keeps one run's folder apart from another's.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tallix-services-" + std::to_string(std::random_device{}()));

  // A second call reuses the same folder and host store, which is how a test imitates a restart.
  std::unique_ptr<CoreServices> make(bool desktop) {
    CoreServicesDeps d{loop.executor(),
                       db,
                       native.executor(),
                       dir,
                       desktop,
                       &vault,
                       [this](std::string line) { appended.push_back(line); },
                       nullptr,
                       nullptr,
                       nullptr,
                       http,
                       [] { return false; },
                       &hostStore};
    return std::make_unique<CoreServices>(std::move(d));
  }
  ~Bundle() { std::filesystem::remove_all(dir); }
};

TEST(CoreServices, OutsideTheShellEverythingLivesInTheDataFolder) {
  Bundle b;
  auto s = b.make(false);
  EXPECT_FALSE(s->isDesktopShell());
  EXPECT_FALSE(s->isOnline());

  // With no shell the token goes to the preferences: the vault stays empty, and the second set of
  // services finds t1 under kAuthToken.
  b.loop.run(s->tokens().saveToken("t1"));
  s->logEvent("info", "auth", "hola");
  EXPECT_TRUE(b.appended.empty());  // no log file outside the shell
  EXPECT_EQ(b.vault.stored, std::nullopt);
  auto id = s->deviceId();
  DesktopSession session{"b1", "Centro", "Org", "Ana", "admin", false, "ana", {{"b1", "Centro"}}};
  s->saveDesktopSession(session);
  EXPECT_EQ(b.loop.run(s->offlineDb().enqueueOfflineSale(
                Json{{"clientSaleId", "s1"}, {"branchId", "b1"}, {"items", Json::array()}}, Json::array())),
            9000001);
  s->shiftAlive().setShiftAlive();
  EXPECT_EQ(b.hostStore.get(kShiftAliveKey), "1");  // the host's store, which outlives a reload
  // Pending preference writes must be on disk before the services go, because the next ones read
  // them back from the file.
  b.loop.run(s->prefs().flush());
  s.reset();

  EXPECT_TRUE(std::filesystem::exists(b.dir / "preferences.db"));
  EXPECT_TRUE(std::filesystem::exists(b.dir / "tallix-desktop-offline.db"));
  auto again = b.make(false);
  EXPECT_EQ(again->prefs().get(keys::kAuthToken), "t1");
  EXPECT_EQ(again->deviceId(), id);
  EXPECT_EQ(again->loadDesktopSession(), session);
  EXPECT_EQ(again->log().entries().size(), 1u);
  EXPECT_EQ(b.loop.run(again->offlineDb().countPendingSales()), 1);
  EXPECT_EQ(again->api().resolveBaseUrl(), std::string(build::kProductionUrl));
}

// Gives the whole set of mode bits, so comparing it with owner_all demands exactly 0700 and not
// merely that the owner has access.
std::filesystem::perms modeOf(const std::filesystem::path& p) {
  return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

TEST(CoreServices, AFirstStartKeepsTheDataFolderAndItsFilesPrivate) {
  using std::filesystem::perms;
  // The usual mask: without care, files come out readable by all.
  struct Mask {
    // The mask belongs to the whole process, so the destructor puts the old one back even when an
    // ASSERT leaves the test early. Under 022 a file asked for as 0666 comes out 0644, and a
    // folder asked for as 0777 comes out 0755.
    mode_t old = ::umask(022);
    ~Mask() { ::umask(old); }
  } mask;
  Bundle b;
  const auto home = b.dir;
  // Neither level exists yet, so the services must create the share folder above the data folder
  // too, and both modes are checked.
  b.dir = home / "share" / "com.tallix.pos";
  struct Cleanup {
    std::filesystem::path dir;
    // The bundle's destructor now removes just the inner folder, so this one clears the tree from
    // its top.
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{home};
  // Forty equal letters make a run that would not turn up by chance in the raw bytes of the file.
  const std::string token(40, 'k');
  auto s = b.make(false);
  b.loop.run(s->tokens().saveToken(token));
  b.loop.run(s->offlineDb().enqueueOfflineSale(Json{{"clientSaleId", "s1"}, {"branchId", "b1"}, {"items", Json::array()}},
                                               Json::array()));
  b.loop.run(s->prefs().flush());

  EXPECT_EQ(modeOf(b.dir), perms::owner_all);
  EXPECT_EQ(modeOf(home / "share"), perms::owner_all);
  // Checked while the services are open, since SQLite normally deletes the -wal files when the
  // last connection closes.
  for (const char* name : {"preferences.db", "preferences.db-wal", "tallix-desktop-offline.db",
                           "tallix-desktop-offline.db-wal"}) {
    ASSERT_TRUE(std::filesystem::exists(b.dir / name)) << name;
    EXPECT_EQ(modeOf(b.dir / name), perms::owner_read | perms::owner_write) << name;
  }

  // A cleared token leaves no copy in the file's free pages.
  s->tokens().clearToken();
  b.loop.run(s->prefs().flush());
  // Closing the database moves what is left in its write-ahead log into the main file, so the
  // bytes read next are the final ones.
  s.reset();
  std::ifstream in(b.dir / "preferences.db", std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // A file that could not be read would give no bytes, and the search below would then pass
  // without proving anything.
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(token), std::string::npos);

  // A folder and files left readable by an older start are closed on the next.
  std::filesystem::permissions(b.dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                          perms::others_exec);
  std::filesystem::permissions(b.dir / "preferences.db", perms::owner_read | perms::owner_write | perms::others_read);
  // The folder stands at 0755 and the file at 0604; starting again must bring them back to 0700
  // and 0600.
  s = b.make(false);
  EXPECT_EQ(modeOf(b.dir), perms::owner_all);
  EXPECT_EQ(modeOf(b.dir / "preferences.db"), perms::owner_read | perms::owner_write);
  b.loop.run(s->prefs().flush());
  s.reset();
}

TEST(CoreServices, InsideTheShellTheTokenGoesToTheVaultAndEntriesToTheFile) {
  Bundle b;
  auto s = b.make(true);
  b.loop.run(s->tokens().saveToken("t2"));
  EXPECT_EQ(b.vault.stored, "t2");
  // The vault holds the token instead of the preferences, not in addition to them, so no copy
  // reaches the data folder.
  EXPECT_EQ(s->prefs().get(keys::kAuthToken), std::nullopt);
  s->logEvent("warn", "auth", "x");
  // Inside the shell each logged event is handed to the append callback as a line of text; outside
  // it, the same call left this list empty.
  ASSERT_EQ(b.appended.size(), 1u);
  EXPECT_NE(b.appended[0].find("[warn] auth: x"), std::string::npos);
  b.loop.run(s->prefs().flush());
}

}  // namespace
}  // namespace tallix::core
