// The token vault commands against a real Secret Service
// (scripts/test-services/keyring.sh), read back from another process.
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/linux/secret_service_vault.h"
#include "native_services_fixture.h"

namespace tallix::shell {
namespace {

struct NoPrinters : platform::PrinterSystem {
  std::vector<std::string> listPrinters() override { return {}; }
  std::optional<std::string> defaultPrinter() override { return std::nullopt; }
  void printRaw(const std::string&, const std::string&, const std::string&) override {}
};

struct ProbeResult {
  int status;
  std::string out;
};

// Runs the probe with an optional environment override; stdout and stderr together.
ProbeResult probe(const std::string& envPrefix = "") {
  std::string cmd = envPrefix + " '" TALLIX_VAULT_PROBE "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  int status = p ? ::pclose(p) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class NativeVaultTest : public NativeServiceTest<NoPrinters, platform::SecretServiceVault> {
 protected:
  void SetUp() override { TALLIX_REQUIRE_SERVICE("TALLIX_TEST_KEYRING"); }

  Json call(const std::string& name, const Json& args = Json::object()) { return loop.run(table.invoke(name, args)); }
};

TEST_F(NativeVaultTest, TokenSurvivesTheProcessAndClearsTwice) {
  call("secrets_clear_token");
  EXPECT_EQ(call("secrets_get_token"), Json(nullptr));
  EXPECT_EQ(probe().out, "(none)");

  const std::string token = "eyJ.tok-" + std::to_string(::getpid()) + ".ñ";
  EXPECT_EQ(call("secrets_set_token", {{"token", "old"}}), Json(nullptr));
  EXPECT_EQ(call("secrets_set_token", {{"token", token}}), Json(nullptr));  // replaces, no second entry
  EXPECT_EQ(call("secrets_get_token"), Json(token));
  auto other = probe();
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out, token);

  EXPECT_EQ(call("secrets_clear_token"), Json(nullptr));
  EXPECT_EQ(call("secrets_clear_token"), Json(nullptr));
  EXPECT_EQ(call("secrets_get_token"), Json(nullptr));
  EXPECT_EQ(probe().out, "(none)");
}

// A keyring of its own on a bus of its own, on the suite's X display so that
// unlocking raises a real prompt window that nobody answers.
class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    TALLIX_REQUIRE_SERVICE("TALLIX_TEST_KEYRING");
    TALLIX_REQUIRE_SERVICE("DISPLAY");
    char dirTemplate[] = "/tmp/tallix-locked-keyring.XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    root_ = dirTemplate;
    auto bus = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    ASSERT_EQ(bus.status, 0) << bus.out;
    auto newline = bus.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << bus.out;
    address_ = bus.out.substr(0, newline);
    busPid_ = std::atoi(bus.out.c_str() + newline + 1);
    env_ = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' ";
    auto keyring = run("mkdir -p '" + root_ + "/home' '" + root_ + "/data' '" + root_ + "/run' && chmod 700 '" + root_ +
                       "/run' && (printf tallix-test | " + env_ + "HOME='" + root_ + "/home' XDG_DATA_HOME='" + root_ +
                       "/data' XDG_RUNTIME_DIR='" + root_ +
                       "/run' gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & echo $!)");
    keyringPid_ = std::atoi(keyring.out.c_str());
    ASSERT_GT(keyringPid_, 0) << keyring.out;
    ASSERT_EQ(run("for i in $(seq 1 100); do " + env_ +
                  "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true' && exit 0; "
                  "sleep 0.1; done; exit 1")
                  .status,
              0);
  }
  void TearDown() override {
    // The prompt window is the bus's child and ends with the bus.
    if (keyringPid_ > 0) ::kill(keyringPid_, SIGTERM);
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  static ProbeResult run(const std::string& command) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    int status = p ? ::pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  std::string root_, address_, env_;
  int busPid_ = 0, keyringPid_ = 0;
};

TEST_F(LockedKeyring, AReadThatWaitsOnTheUnlockPromptRunsOutAndFails) {
  ASSERT_EQ(run("printf tok-guardado | " + env_ + "secret-tool store --label=Tallix service com.tallix.pos account auth_token").status, 0);
  ASSERT_EQ(probe(env_).out, "tok-guardado");
  ASSERT_EQ(run(env_ + "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                       "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login")
                .status,
            0);
  // Without a limit the read would wait on the prompt for ever; the outer
  // timeout only keeps a broken build from hanging the suite.
  auto locked = probe("timeout 60 env " + env_);
  EXPECT_EQ(locked.status, 2) << locked.out;
  // The error text is the last thing written (libsecret may warn about the cancelled prompt first).
  const std::string timedOut = "El almacén de credenciales no respondió a tiempo";
  EXPECT_TRUE(locked.out.size() >= timedOut.size() && locked.out.ends_with(timedOut)) << locked.out;
}

TEST(NativeVault, UnreachableStoreFailsWithItsText) {
  auto r = probe("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tallix-bus");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.out.empty());
}

}  // namespace
}  // namespace tallix::shell
