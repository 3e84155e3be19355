#pragma once
// A back-office screen on the virtual clock against the real devserver: the
// API client signed in to a branch, the system's online report, and a record
// of every server call the screen made.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "services/api_client.h"
#include "services/desktop_session.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "services/token_store.h"
#include "devserver/devserver_process.h"
#include "offline/connectivity.h"
#include "runtime/clock.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::backoffice::testing {

using namespace std::chrono_literals;

// Numbers past every field's range, as the view sends typed text: 1e20, -1e20,
// 1e308, not-a-number and four hundred nines.
inline std::vector<std::string> outOfRangeTexts() {
  return {"100000000000000000000", "-100000000000000000000", "99999999999999999999", "1e308", "-1e308", "NaN",
          std::string(400, '9')};
}

struct SentRequest {
  std::string method;
  std::string path;
  Json body;  // null without one
};

class BackofficeScreenTest : public ::testing::Test {
 protected:
  // Signs in through the server and hands the token to the API client.
  core::DesktopSession signIn(const std::string& login, const std::string& branchId = "br-centro") {
    token = server.signIn(login, branchId);
    loop.run(tokens.saveToken(token));
    const Json me = server.request("GET", "/api/auth/me", "", token).json();
    core::DesktopSession s;
    s.branchId = branchId;
    s.branchName = branchId == "br-nunoa" ? "Sucursal Ñuñoa" : "Sucursal Centro";
    s.userFullName = me["user"].value("fullName", "");
    s.userRole = me["user"].value("role", "user");
    s.loginId = login;
    return s;
  }

  // Every call of the screen goes through the real API client and is recorded.
  core::ApiCall apiCall() {
    return [this](std::string path, core::ApiOptions options) {
      sent.push_back({options.method, path, options.body ? Json::parse(*options.body) : Json()});
      return api.apiRequest(std::move(path), std::move(options));
    };
  }

  std::vector<SentRequest> sentTo(const std::string& method, const std::string& pathPrefix) const {
    std::vector<SentRequest> out;
    for (const auto& r : sent)
      if (r.method == method && r.path.rfind(pathPrefix, 0) == 0) out.push_back(r);
    return out;
  }

  // A sale registered by the server as any till would, dated on the virtual clock.
  Json sell(const Json& items, const std::string& method = "efectivo", const std::string& branchId = "br-centro",
            const Json& breakdown = nullptr) {
    Json body{{"clientSaleId", "test-" + std::to_string(++salesMade)},
              {"branchId", branchId},
              {"registerId", branchId == "br-centro" ? Json("reg-centro-1") : Json()},
              {"paymentMethod", method},
              {"items", items},
              {"createdAt", formatIsoUtc(Clock::wallNowMs())}};
    if (!breakdown.is_null()) body["paymentBreakdown"] = breakdown;
    auto res = server.post("/api/sales", body, token);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.json();
  }

  void setOnline(bool on) { report.report(on); }

  // A call of the view, through the bridge as the view sends it; the reply.
  // With `settle`, the work it started elsewhere (server calls) is over too.
  Json intent(const std::string& cmd, const Json& args = Json::object(), bool settle = true) {
    bridge.setPermission([](const bridge::Caller&) { return true; });
    auto reply = std::make_shared<std::optional<Json>>();
    bridge.receive(Json{{"id", ++intents}, {"cmd", cmd}, {"args", args}}.dump(), {true, true, "tallix://localhost/"},
                   [reply](std::string r) { *reply = Json::parse(r); });
    EXPECT_TRUE(loop.runUntil([&] { return reply->has_value(); })) << cmd;
    if (settle) loop.settle();
    return reply->value_or(Json());
  }

  tallix::testing::DevServerProcess server;
  tallix::testing::TestLoop loop;
  Worker db{"db"};
  HttpClient http;
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open({}, db.executor());
  core::DiagnosticLog log{{*prefs, false, nullptr, nullptr, nullptr}};
  core::TokenStore tokens{{*prefs, false, nullptr, db.executor(), loop.executor()}};
  core::ApiClient api{{http, *prefs, log, tokens, false, nullptr, server.baseUrl(), server.baseUrl(),
                       "tallix-pos.vercel.app", std::chrono::milliseconds(60000)}};
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
  offline::OnlineReport report{true};
  std::string token;
  std::vector<SentRequest> sent;
  int salesMade = 0;
  int intents = 0;
};

}  // namespace tallix::backoffice::testing
