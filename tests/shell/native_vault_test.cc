// The token vault commands against a real Secret Service
// (scripts/test-services/keyring.sh), read back from another process.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/linux/secret_service_vault.h"
#include "service_env.h"
#include "shell/native_commands.h"
#include "support/test_loop.h"

namespace tallix::shell {
namespace {

struct NoPrinters : platform::PrinterSystem {
  std::vector<std::string> listPrinters() override { return {}; }
  std::optional<std::string> defaultPrinter() override { return std::nullopt; }
  void printRaw(const std::string&, const std::string&, const std::string&) override {}
};
struct NoOpener : platform::UrlOpener {
  void open(const std::string&) override {}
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

class NativeVaultTest : public ::testing::Test {
 protected:
  void SetUp() override { TALLIX_REQUIRE_SERVICE("TALLIX_TEST_KEYRING"); }

  Json call(const std::string& name, const Json& args = Json::object()) { return loop.run(table.invoke(name, args)); }

  testing::TestLoop loop;
  Worker worker{"native"};
  NoPrinters printers;
  platform::SecretServiceVault vault;
  NoOpener opener;
  HttpClient http;
  bridge::CommandTable table;
  std::shared_ptr<NativeCommands> commands = registerNativeCommands(
      table, NativeCommandDeps{worker.executor(), printers, vault, [] { return std::filesystem::path("/nonexistent"); },
                               opener, http, nullptr});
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

TEST(NativeVault, UnreachableStoreFailsWithItsText) {
  auto r = probe("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tallix-bus");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.out.empty());
}

}  // namespace
}  // namespace tallix::shell
