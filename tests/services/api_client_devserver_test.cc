// The API client against the real tallix-devserver on loopback.
#include <gtest/gtest.h>

#include "services/api_client.h"
#include "services/api_client_env.h"
#include <exception>
#include "services/answer_limits.h"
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

// A broken server or proxy streams an answer far past what the call can carry:
// the call reads up to its own limit, stops, and fails without a message (the
// screen shows its own text), with or without an announced length.
TEST(ApiClientDevserver, EachCallStopsReadingPastItsOwnLimit) {
  Env e;
  e.loop.run(e.tokens.saveToken(e.server.signIn("cajero")));
  constexpr std::int64_t kMiB = 1 << 20;
  // What the kernel's socket buffers take beyond what the client read.
  constexpr std::int64_t kBuffered = 16 * kMiB;
  struct Case {
    const char* method;
    const char* path;  // of the fault; the call adds the query
    const char* query;
    std::int64_t offered;
    bool length;
    std::size_t limit;  // 0: read in full
  };
  const Case cases[] = {
      {"GET", "/api/sales", "?branchId=br-centro", 512 * kMiB, false, kListAnswerBytes},
      {"GET", "/api/products", "?branchId=br-centro", 512 * kMiB, false, kCatalogAnswerBytes},
      // The catalog's larger limit: what a list may not carry, the catalog may.
      {"GET", "/api/sales", "?branchId=br-centro", 20 * kMiB, false, kListAnswerBytes},
      // A catalog past 64 MiB: some 400 000 products.
      {"GET", "/api/products", "?branchId=br-centro", 100 * kMiB, false, 0},
      {"GET", "/api/products", "?branchId=br-centro&barcode=1", 2 * kMiB, false, kRecordAnswerBytes},
      {"POST", "/api/sales", "", 2 * kMiB, false, kRecordAnswerBytes},
      // An announced length past the limit is refused before the body is read.
      {"GET", "/api/auth/me", "", 512 * kMiB, true, kRecordAnswerBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + c.query + " " + std::to_string(c.offered));
    e.server.clearFaults();
    e.server.addFault({{"method", c.method}, {"path", c.path}, {"oversizeBytes", c.offered}, {"oversizeLength", c.length}});
    ApiOptions options;
    options.method = c.method;
    if (std::string(c.method) == "POST") options.body = "{}";
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
      answer = e.loop.run(e.api.apiRequest(std::string(c.path) + c.query, std::move(options)));
    } catch (...) {
      failure = std::current_exception();
    }
    const std::int64_t served = e.server.devView("faults")["faults"][0]["bytesServed"].get<std::int64_t>();
    if (c.limit == 0) {
      ASSERT_FALSE(failure);
      ASSERT_TRUE(answer && answer->is_array());
      EXPECT_EQ((*answer)[0].get<std::string>().size(), static_cast<std::size_t>(c.offered - 4));
      continue;
    }
    ASSERT_TRUE(failure) << "an answer past the limit was read";
    try {
      std::rethrow_exception(failure);
    } catch (const ApiError& err) {
      EXPECT_EQ(err.status, 0);
      EXPECT_STREQ(err.what(), "") << "the screen shows its own failure text";
      EXPECT_EQ(apiErrorMessageOr(failure, "Error al cargar ventas"), "Error al cargar ventas");
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not an ApiError: " << other.what();
    }
    EXPECT_LE(served, static_cast<std::int64_t>(c.limit) + kBuffered) << "reading stopped at the limit";
    ASSERT_FALSE(e.log.entries().empty());
    EXPECT_EQ(e.log.entries().back().message, std::string(c.path) + c.query + " → 0: respuesta de más de " +
                                                   std::to_string(c.limit) + " bytes, no leída");
  }
}

}  // namespace
}  // namespace tallix::core
