// The root over the real core services and the devserver: the boot's server
// check and the API client's 401 reaching the root's handler.
#include <gtest/gtest.h>

#include "core/devserver_core.h"
#include "core/root_presenter.h"
#include "core/updates.h"

namespace tallix::core {
namespace {

using testing::DevServerProcess;
using testing::TestLoop;

// The stored name and role differ on purpose from what the server knows, so a refreshed session
// can be told from the saved one.
class RootDevserverTest : public ::testing::Test, protected DevServerCore {
 protected:
  RootDevserverTest() {
    DesktopSession s;
    s.branchId = "br-centro";
    s.branchName = "Centro";
    s.userFullName = "Nombre antiguo";
    s.userRole = "admin";
    s.loginId = "cajero";
    s.branches = {{"br-centro", "Centro"}};
    services.saveDesktopSession(s);
  }

  // Returns once booting has ended, whether that leaves a session or not. It uses EXPECT because
  // ASSERT can't be used in a function that returns a value.
  std::unique_ptr<RootPresenter> boot() {
    auto root = std::make_unique<RootPresenter>(
        RootPresenter::depsFrom(loop.executor(), bridge, nullptr, services, updates, [] {}));
    root->setAddress("tallix://localhost/index.html");
    EXPECT_TRUE(loop.runUntil([&] { return !root->state().booting; }));
    return root;
  }

  Updates updates{services, {}};
};

TEST_F(RootDevserverTest, OnlineBootTakesNameRoleAndBranchesFromTheServer) {
  auto token = server.signIn("cajero");
  loop.run(services.tokens().saveToken(token));
  auto me = server.request("GET", "/api/auth/me", "", token).json();

  auto root = boot();
  ASSERT_TRUE(root->state().session);
  const auto& s = *root->state().session;
  EXPECT_EQ(s.userFullName, me["user"]["fullName"].get<std::string>());
  EXPECT_EQ(s.userRole, "user");
  // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(s.branches.size(), me["branches"].size());
  for (size_t i = 0; i < s.branches.size(); ++i) EXPECT_EQ(s.branches[i].id, me["branches"][i]["id"]);
  EXPECT_EQ(services.loadDesktopSession()->userRole, "admin") << "memory only";
}

TEST_F(RootDevserverTest, RevokedTokenSignsOutThroughTheHandler) {
  auto token = server.signIn("cajero");
  // The logout ends the token on the server, and saving it locally afterwards gives the boot a
  // token that looks usable here but is answered with 401.
  server.request("POST", "/api/auth/logout", "", token);
  loop.run(services.tokens().saveToken(token));

  auto root = boot();
  EXPECT_FALSE(root->state().session);
  EXPECT_FALSE(services.loadDesktopSession());
  EXPECT_FALSE(services.tokens().getToken());
  // Set by a matching entry anywhere in the log, so other entries written during the boot don't
  // disturb the check.
  bool logged = false;
  for (const auto& e : services.log().entries())
    logged |= e.level == "warn" && e.category == "auth" && e.message == "Sesión expirada (401)";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tallix::core
