// The API client against the real tallix-devserver on loopback.
#include <gtest/gtest.h>

#include "services/api_client.h"
#include "services/api_client_env.h"
#include "devserver/devserver_process.h"

namespace tallix::core {
namespace {

using tallix::testing::TestLoop;

struct Env : ApiClientEnv {
  tallix::testing::DevServerProcess server;
  ApiClient api{{http, *prefs, log, tokens, false, nullptr, server.baseUrl(), server.baseUrl(), "tallix-pos.vercel.app",
                 std::chrono::milliseconds(60000)}};
};

TEST(ApiClientDevserver, SignInChooseBranchAndSignOut) {
  Env e;
  auto health = e.loop.run(e.api.checkServerHealth("0.1.31"));
  EXPECT_TRUE(health["ok"].get<bool>());

  auto login = e.loop.run(e.api.signIn(" cajera ", tallix::testing::kDemoPassword));
  ASSERT_TRUE(login["token"].is_string());
  EXPECT_EQ(e.tokens.getToken(), login["token"].get<std::string>());
  EXPECT_EQ(login["user"]["role"], "user");

  auto branches = e.loop.run(e.api.saleBranches());
  ASSERT_FALSE(branches.empty());
  for (const auto& b : branches) EXPECT_TRUE(b["id"].is_string() && b["name"].is_string());

  auto first = e.tokens.getToken();
  e.loop.run(e.api.selectBranch(branches[0]["id"].get<std::string>()));
  EXPECT_NE(e.tokens.getToken(), first);
  auto me = e.loop.run(e.api.whoAmI());
  EXPECT_TRUE(me["user"]["fullName"].is_string());

  EXPECT_NO_THROW(e.loop.run(e.api.signOut()));
}

TEST(ApiClientDevserver, WrongPasswordIsAnApiErrorWithTheServersMessage) {
  Env e;
  int unauthorized = 0;
  auto remove = e.api.setUnauthorizedHandler([&] { ++unauthorized; });
  try {
    e.loop.run(e.api.signIn("cajero", "incorrecta"));
    ADD_FAILURE() << "signed in with a wrong password";
  } catch (const ApiError& err) {
    EXPECT_GE(err.status, 400);
    EXPECT_LT(err.status, 500);
    EXPECT_FALSE(std::string(err.what()).empty());
    EXPECT_EQ(unauthorized, err.status == 401 ? 1 : 0);
    auto entries = e.log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message.rfind("/api/auth/login → " + std::to_string(err.status) + ": ", 0), 0u);
  }
  EXPECT_EQ(e.tokens.getToken(), std::nullopt);
  remove();
}

}  // namespace
}  // namespace tallix::core
