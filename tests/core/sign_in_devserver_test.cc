// The sign-in screen over the real core services and a real devserver, on the
// virtual clock: every demo role, the server's refusals, the health check,
// the offline reopening, who-am-I after the branch was selected, and the
// Interface moving from the sign-in screen to the frame.
#include <gtest/gtest.h>

#include "core/core_context.h"
#include "core/devserver_core.h"
#include "core/interface.h"
#include "core/sign_in_presenter.h"
#include "core/updates.h"
#include "offline/sale_outbox.h"
#include "domain/sale_records.h"
#include "devserver/devserver_process.h"
#include "runtime/http_client.h"
#include "runtime/text.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

using testing::DevServerProcess;
using testing::kDemoPassword;
using testing::TestLoop;

// Runs the real sign-in code against a devserver process and checks what comes out of it: the
// session handed over, the view published on the bridge and the log lines. A test types and
// submits through send(), which runs the request to its end, and then reads view(), which polls
// the loop first because state is published at the end of a turn. Faults added to the server stand
// for refusals, slow answers and lost connections. One server and one log serve a whole test, so
// the loops that compare log lines clear the log before each case.
struct Line {
  std::string level, category, message;
  bool operator==(const Line&) const = default;
};

// GoogleTest prints the values of a failed comparison with this operator, so a wrong log line can
// be read in the test output.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << l.level << " " << l.category << ": " << l.message;
}

// The loop, server, services, bridge, command table and online flag used below are inherited from
// DevServerCore.
class SignInTest : public ::testing::Test, protected DevServerCore {
 protected:
  // The arguments go on to the base, so a derived fixture can start its server with other options.
  explicit SignInTest(std::vector<std::string> serverArgs = {}) : DevServerCore(std::move(serverArgs)) {}

  // Each call gives a fresh screen over the same services, so typed fields are gone but the stored
  // token and session carry over from one screen to the next.
  std::unique_ptr<SignInPresenter> makeScreen() {
    return std::make_unique<SignInPresenter>(
        SignInDeps{loop.executor(), bridge, services, [this](DesktopSession s) { signedIn.push_back(std::move(s)); }});
  }

  // Types both fields and presses "Ingresar".
  void send(SignInPresenter& screen, const std::string& login, const std::string& password = kDemoPassword) {
    screen.setLogin(login);
    screen.setPassword(password);
    loop.run(screen.submit());
  }

  // The state as last published (at the end of a loop turn).
  Json view() {
    loop.poll();
    for (const auto& t : bridge.snapshot())
      if (t["topic"] == "signIn") return t["state"];
    // Null when no screen has published its state yet.
    return Json();
  }

  std::vector<std::string> shownBranchIds() {
    std::vector<std::string> ids;
    // The view is kept in a local because a loop directly over view()["branches"] would refer into
    // a temporary that is already destroyed.
    auto v = view();
    for (const auto& b : v["branches"]) ids.push_back(b["id"]);
    return ids;
  }

  // Keeps the log's order and drops the other fields of an entry, so a test can compare the full
  // list and notice an extra line as well as a missing one.
  std::vector<Line> logLines(const std::string& category) {
    std::vector<Line> out;
    for (const auto& e : services.log().entries())
      if (e.category == category) out.push_back({e.level, e.category, e.message});
    return out;
  }

  // The text contains the server's address, so it has to be built from the running server.
  std::string connectionMessage() {
    return "No se pudo conectar con Tallix (" + server.baseUrl() + "). Revisa internet o actualiza la app.";
  }

  int faultHits(int64_t id) {
    auto faults = server.devView("faults");
    for (const auto& f : faults["faults"])
      if (f["id"] == id) return f["hits"];
    // An id the server does not know gives -1, which cannot be taken for a fault that was never
    // hit.
    return -1;
  }

  // One session is added per completed sign-in, so the size also shows a sign-in that was reported
  // twice.
  std::vector<DesktopSession> signedIn;
};

// The role and exactStock are compared only when branchId is set. authLog leaves out the line for
// the "server" error, which the loop adds once the server's wording is known.
struct RoleCase {
  std::string login;
  std::string password;
  // Signed in at once with this branch; else the choice with these branches, else the form.
  std::string branchId;
  std::vector<std::string> choice;
  std::string error;  // "server" for the server's own message
  std::string role;
  bool exactStock = false;
  std::vector<Line> authLog;
};

TEST_F(SignInTest, EachDemoRoleGetsItsBranchesOrItsMessage) {
  // An account with both sale branches has to choose between them, while one with a single branch
  // is signed in at once.
  const std::vector<std::string> saleBranches{"br-centro", "br-nunoa"};
  const std::vector<RoleCase> cases{
      {"duena", kDemoPassword, "", saleBranches, "", "", false, {}},
      {"admin", kDemoPassword, "", saleBranches, "", "", false, {}},
      {"cajera", kDemoPassword, "", saleBranches, "", "", false, {}},
      {"cajero", kDemoPassword, "br-centro", {}, "", "user", false,
       {{"info", "auth", "Login vendedor OK — Sucursal Centro"}}},
      {"admin.centro", kDemoPassword, "br-centro", {}, "", "admin", false,
       {{"info", "auth", "Login administrador OK — Sucursal Centro"}}},
      {"Supervisora", kDemoPassword, "br-nunoa", {}, "", "supervisor", false,
       {{"info", "auth", "Login vendedor OK — Sucursal Ñuñoa"}}},
      {"cajero.nuevo", kDemoPassword, "", {}, kNoBranchAssignedMessage, "", false, {}},
      {"bodeguero", kDemoPassword, "", {}, kUnknownRoleMessage, "", false, {}},
      {"cajero", "no-es-la-clave", "", {}, "server", "", false, {}},
  };
  // The refusal is asked of the server directly, so the test follows the server's own wording.
  const std::string refusal =
      server.post("/api/auth/login", {{"login", "cajero"}, {"password", "no-es-la-clave"}}).json()["error"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login + " / " + c.password);
    services.log().clearLogs();
    signedIn.clear();
    auto screen = makeScreen();
    send(*screen, c.login, c.password);
    auto v = view();
    EXPECT_FALSE(v["busy"].get<bool>());
    EXPECT_EQ(v["login"], c.login) << "the typed login stays";

    if (!c.branchId.empty()) {
      ASSERT_EQ(signedIn.size(), 1u);
      const auto& s = signedIn.front();
      EXPECT_EQ(s.branchId, c.branchId);
      EXPECT_EQ(s.userRole, c.role);
      EXPECT_EQ(s.seeExactStock, c.exactStock);
      // "Supervisora" is typed with a capital and must be stored as "supervisora", because the
      // offline reopening compares logins.
      EXPECT_EQ(s.loginId, asciiLower(c.login));
      EXPECT_EQ(s.organizationName, "Minimarket Don Pepe");
      EXPECT_EQ(services.loadDesktopSession(), s);
      // The session is kept twice, as the desktop session and as a record in the offline database,
      // and both must agree with the one handed over.
      auto record = loop.run(services.offlineDb().loadSessionRecord());
      ASSERT_TRUE(record);
      EXPECT_EQ((*record)["branchId"], c.branchId);
      EXPECT_EQ((*record)["userRole"], c.role);
      EXPECT_EQ((*record)["branches"].size(), s.branches.size());
    } else {
      EXPECT_TRUE(signedIn.empty());
    }
    // A screen that signed in at once never left the form, so only the accounts with a choice show
    // the other face.
    EXPECT_EQ(v["face"], c.choice.empty() ? "form" : "branchChoice");
    EXPECT_EQ(shownBranchIds(), c.choice);

    std::string error = c.error == "server" ? refusal : c.error;
    // No error is published as null, not as an empty string.
    EXPECT_EQ(v["error"], error.empty() ? Json() : Json(error));
    // An account without a branch or with an unknown role shows its message but writes no auth
    // line. An open branch choice writes none either: the login line comes when the branch is
    // entered.
    auto expectedLog = c.authLog;
    if (c.error == "server") expectedLog.push_back({"error", "auth", refusal});
    EXPECT_EQ(logLines("auth"), expectedLog);
    if (c.error == "server") {
      EXPECT_EQ(logLines("api").size(), 1u);
    }
  }
}

TEST_F(SignInTest, ChoosingABranchSelectsItAndKeepsTheTypedFieldsOnTheWayBack) {
  auto screen = makeScreen();
  send(*screen, "cajera@donpepe.cl");
  ASSERT_EQ(view()["face"], "branchChoice");
  // The first step already stores a token. It is kept here to show further down that choosing a
  // branch replaces it.
  auto signInToken = services.tokens().getToken();
  ASSERT_TRUE(signInToken);

  // Back to the form and in again: nothing typed is lost.
  screen->backToForm();
  loop.poll();
  EXPECT_EQ(view()["face"], "form");
  EXPECT_EQ(view()["login"], "cajera@donpepe.cl");
  // Nothing is typed again. The form is only sent with both fields filled, so reaching the choice
  // once more proves that the password was kept too.
  loop.run(screen->submit());
  ASSERT_EQ(view()["face"], "branchChoice");

  // A branch that is not offered is ignored.
  loop.run(screen->chooseBranch("br-bodega"));
  EXPECT_TRUE(signedIn.empty());
  EXPECT_EQ(view()["face"], "branchChoice");

  loop.run(screen->chooseBranch("br-nunoa"));
  ASSERT_EQ(signedIn.size(), 1u);
  const auto& s = signedIn.front();
  EXPECT_EQ(s.branchId, "br-nunoa");
  EXPECT_EQ(s.branchName, "Sucursal Ñuñoa");
  EXPECT_EQ(s.loginId, "cajera") << "the account's user name, not what was typed";
  EXPECT_EQ(s.branches, (std::vector<BranchRef>{{"br-centro", "Sucursal Centro"}, {"br-nunoa", "Sucursal Ñuñoa"}}));
  EXPECT_NE(services.tokens().getToken(), signInToken) << "the branch's token replaces the sign-in token";
  EXPECT_EQ(services.loadDesktopSession(), s);
  EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"info", "auth", "Login vendedor OK — Sucursal Ñuñoa"}}));
  // The new token is the branch's: who-am-I with it answers for Ñuñoa's session.
  auto me = server.request("GET", "/api/auth/me", "", *services.tokens().getToken());
  EXPECT_EQ(me.status, 200);
}

TEST_F(SignInTest, AFailedBranchChoiceShowsItsMessageAndNeverReopensOffline) {
  // A stored session of the same login and a dropped connection would reopen at the form.
  DesktopSession stored;
  stored.branchId = "br-centro";
  stored.branchName = "Sucursal Centro";
  stored.loginId = "cajera";
  services.saveDesktopSession(stored);
  auto screen = makeScreen();
  send(*screen, "cajera");
  ASSERT_EQ(view()["face"], "branchChoice");

  // Every try dropped: the HTTP client may try a reused connection twice.
  server.addFault({{"method", "POST"}, {"path", "/api/auth/select-branch"}, {"dropBeforeCommit", true}});
  loop.run(screen->chooseBranch("br-centro"));
  EXPECT_TRUE(signedIn.empty());
  EXPECT_EQ(view()["face"], "branchChoice");
  EXPECT_EQ(view()["error"], connectionMessage());
  EXPECT_FALSE(view()["busy"].get<bool>());
  EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"error", "auth", connectionMessage()}}));

  // A refusal by the server shows the server's message; the next try clears it and succeeds.
  server.clearFaults();
  // With a count of 1 the fault answers a single request, and the second try below reaches the
  // server's real handler.
  server.addFault({{"method", "POST"}, {"path", "/api/auth/select-branch"}, {"status", 403},
                   {"body", R"({"error":"Sucursal no permitida"})"}, {"count", 1}});
  loop.run(screen->chooseBranch("br-centro"));
  EXPECT_EQ(view()["error"], "Sucursal no permitida");
  loop.run(screen->chooseBranch("br-centro"));
  ASSERT_EQ(signedIn.size(), 1u);
  EXPECT_EQ(signedIn.front().branchId, "br-centro");
}

TEST_F(SignInTest, WhoAmIAfterTheBranchWasSelectedOnlyOverridesWhatItAnswers) {
  // The fault holds only the answer; the loop adds the method, the path and the count, which are
  // the same for each case.
  struct Case {
    Json fault;
    std::string role;
    bool exactStock;
    std::string logged;
  };
  const std::vector<Case> cases{
      // Fails: the sign-in answer's role, flag and list stay.
      {{{"status", 500}}, "supervisor", false, "Login vendedor OK — Sucursal Ñuñoa"},
      // An empty list keeps the sign-in answer's; the role and flag are its own.
      {{{"status", 200}, {"body", R"({"user":{"role":"admin","seeExactStock":true},"branches":[]})"}},
       "admin", true, "Login administrador OK — Sucursal Ñuñoa"},
      // No user at all: the role stays, exact stock is off.
      {{{"status", 200}, {"body", R"({"branches":[]})"}}, "supervisor", false, "Login vendedor OK — Sucursal Ñuñoa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    services.log().clearLogs();
    signedIn.clear();
    Json fault = c.fault;
    fault["method"] = "GET";
    fault["path"] = "/api/auth/me";
    fault["count"] = 1;
    server.addFault(fault);
    auto screen = makeScreen();
    // This account has one branch, so the branch is selected without a choice and the who-am-I
    // request follows within the same submit.
    send(*screen, "supervisora");
    ASSERT_EQ(signedIn.size(), 1u);
    const auto& s = signedIn.front();
    EXPECT_EQ(s.userRole, c.role);
    EXPECT_EQ(s.seeExactStock, c.exactStock);
    // The list is the sign-in answer's in all three cases: the request failed, its list was empty,
    // or its list came without a user.
    EXPECT_EQ(s.branches, (std::vector<BranchRef>{{"br-nunoa", "Sucursal Ñuñoa"}}));
    EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"info", "auth", c.logged}}));
    server.clearFaults();
  }
}

TEST_F(SignInTest, OfflineTheLastSessionReopensOnlyForTheSameLogin) {
  DesktopSession stored;
  stored.branchId = "br-centro";
  stored.branchName = "Sucursal Centro";
  stored.organizationName = "Minimarket Don Pepe";
  stored.userFullName = "Pedro Soto";
  stored.userRole = "user";
  stored.loginId = "cajero";
  stored.branches = {{"br-centro", "Sucursal Centro"}};
  services.saveDesktopSession(stored);

  struct Case {
    std::string login;
    bool connectionLost;
    bool reopens;
  };
  const std::vector<Case> cases{
      {"cajero", true, true},
      {"  CAJERO ", true, true},
      {"cajero@donpepe.cl", true, false},  // the stored login is the user name
      {"cajera", true, false},
      {"cajero", false, false},  // the server answered: a refusal is no reason to reopen
  };
  // The flag only makes the machine count as offline. The devserver keeps running, so the case
  // with the wrong password still gets a real refusal.
  online = false;
  // Offline the health check is skipped: this fault must never be hit.
  auto health = server.addFault({{"method", "GET"}, {"path", "/api/desktop/health"}, {"status", 503}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login + (c.connectionLost ? " offline" : " refused"));
    services.log().clearLogs();
    signedIn.clear();
    // The lost connection is made by a fault on the sign-in request itself; -1 marks the case
    // without one, whose hits are not looked at below.
    auto login = c.connectionLost
                     ? server.addFault({{"method", "POST"}, {"path", "/api/auth/login"}, {"dropBeforeCommit", true}})
                     : int64_t{-1};
    auto screen = makeScreen();
    send(*screen, c.login, c.connectionLost ? kDemoPassword : "no-es-la-clave");
    if (c.reopens) {
      ASSERT_EQ(signedIn.size(), 1u);
      EXPECT_EQ(signedIn.front(), stored) << "the stored session as it is";
      EXPECT_EQ(view()["error"], Json());
      EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"warn", "auth", kOfflineReopenMessage}}));
    } else {
      EXPECT_TRUE(signedIn.empty());
      // The message shown and the one logged must be the same text. For a lost connection the
      // wording is checked as well.
      auto shown = view()["error"];
      ASSERT_TRUE(shown.is_string());
      if (c.connectionLost) {
        EXPECT_EQ(shown, connectionMessage());
      }
      EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"error", "auth", shown.get<std::string>()}}));
    }
    if (login >= 0) {
      EXPECT_EQ(faultHits(login), 1) << "the sign-in request is still sent";
    }
    server.clearFaults();
    health = server.addFault({{"method", "GET"}, {"path", "/api/desktop/health"}, {"status", 503}});
  }
  EXPECT_EQ(faultHits(health), 0);
}

// The check comes before the sign-in request, so a server that is not ready ends the submit with
// that one error and no session.
TEST_F(SignInTest, TheHealthCheckStopsTheSignInWhenTheServerIsNotReady) {
  struct Case {
    std::string body;
    std::string error;  // empty: the sign-in goes on
  };
  const std::vector<Case> cases{
      {R"({"ok":false})", "Servidor Tallix no disponible."},
      {R"({"ok":true,"minDesktopVersion":"0.1.31"})", ""},  // equal is not lower
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    services.log().clearLogs();
    signedIn.clear();
    server.addFault({{"method", "GET"}, {"path", "/api/desktop/health"}, {"status", 200}, {"body", c.body}});
    auto screen = makeScreen();
    send(*screen, "cajero");
    if (c.error.empty()) {
      EXPECT_EQ(signedIn.size(), 1u);
    } else {
      EXPECT_TRUE(signedIn.empty());
      EXPECT_EQ(view()["error"], c.error);
      EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"error", "auth", c.error}}));
    }
    server.clearFaults();
  }
}

// Here the real health answer carries the higher minimum, where the test above puts in an answer
// of its own.
class TooOldClientTest : public SignInTest {
 protected:
  TooOldClientTest() : SignInTest({"--min-desktop-version", "0.2.0"}) {}
};

TEST_F(TooOldClientTest, TheServersMinimumVersionIsShownAndNothingIsSent) {
  auto screen = makeScreen();
  send(*screen, "cajero");
  EXPECT_TRUE(signedIn.empty());
  EXPECT_EQ(view()["error"], "Actualiza Tallix POS a v0.2.0 o superior para sincronizar.");
  // A sign-in that gets through stores a token, as the branch choice test shows, so its absence
  // stands for a request that never left.
  EXPECT_FALSE(services.tokens().getToken()) << "the sign-in request was not sent";
}

TEST_F(SignInTest, AdministratorsWithoutSaleBranchesAreStopped) {
  // The sale branches cannot be had: online the request fails, offline it is not made.
  server.addFault({{"method", "GET"}, {"path", "/api/branches"}, {"status", 500}});
  for (bool isOnline : {true, false}) {
    SCOPED_TRACE(isOnline ? "online" : "offline");
    online = isOnline;
    services.log().clearLogs();
    auto screen = makeScreen();
    // This account normally gets the branch choice. With no branches to offer it must end at the
    // form with a message, not at an empty choice.
    send(*screen, "duena");
    EXPECT_TRUE(signedIn.empty());
    EXPECT_EQ(view()["error"], kNoSaleBranchesMessage);
    EXPECT_EQ(view()["face"], "form");
    EXPECT_EQ(logLines("auth"), (std::vector<Line>{{"error", "auth", kNoSaleBranchesMessage}}));
  }
}

TEST_F(SignInTest, TheFormIsSentOnceAndOnlyWithBothFields) {
  auto screen = makeScreen();
  screen->setLogin("cajero");
  loop.run(screen->submit());
  EXPECT_FALSE(services.tokens().getToken()) << "no password, nothing sent";

  // The 300 ms keep the first request open long enough to see the busy state and to press again in
  // the meantime.
  auto slow = server.addFault({{"method", "POST"}, {"path", "/api/auth/login"}, {"latencyMs", 300}});
  screen->setPassword(kDemoPassword);
  // Started and not run to its end, because loop.run() would return only after the answer and the
  // busy state would be over.
  auto first = loop.start(screen->submit());
  loop.poll();
  EXPECT_TRUE(view()["busy"].get<bool>());
  EXPECT_EQ(view()["submitLabel"], "Ingresando…");
  loop.run(screen->submit());  // a second press while the first runs
  ASSERT_TRUE(loop.runUntil([&] { return first->done; }));
  EXPECT_EQ(signedIn.size(), 1u);
  // The session count alone could hide a second request; the hits of the fault show that the
  // server got just one.
  EXPECT_EQ(faultHits(slow), 1);
  EXPECT_EQ(view()["submitLabel"], "Ingresar");
}

TEST_F(SignInTest, TheFormReadsAsOutsideTheDesktopShell) {
  auto screen = makeScreen();
  loop.poll();
  auto v = view();
  EXPECT_EQ(v["subtitle"], "Tallix en escritorio");
  EXPECT_EQ(v["hint"], "Abre la app instalada desde el menú Inicio de Windows.");
  EXPECT_EQ(v["downloadPageUrl"], build::kDownloadPageUrl);
  EXPECT_EQ(v["face"], "form");
  EXPECT_EQ(v["error"], Json());
}

// The Interface shows the sign-in screen while signed out and drops it for
// the frame once the cashier has signed in.
TEST_F(SignInTest, TheInterfaceMovesFromSignInToTheFrame) {
  MemoryRunScopedStore runStore;
  Updates updates(services, {});
  CoreContext ctx{.executor = loop.executor(),
                  .bridge = bridge,
                  .runStore = runStore,
                  .reloadInterface = [] {},
                  .services = &services,
                  .updates = &updates,
                  .makeSignIn = SignInPresenter::factory(loop.executor(), bridge, services)};
  // The commands invoked below exist only once both presenters have registered them in the table.
  RootPresenter::registerIntents(table, bridge);
  SignInPresenter::registerIntents(table, bridge);
  Interface ui(ctx);
  ui.root()->setAddress("http://127.0.0.1:1/index.html");
  ASSERT_TRUE(loop.runUntil([&] { return ui.signIn() != nullptr; }));

  // Sends the commands by name through the table, the way a page would, and does not call the
  // presenter directly.
  auto invoke = [&](const std::string& cmd, Json args) { loop.run(table.invoke(cmd, std::move(args))); };
  invoke("signIn.setLogin", {{"value", "cajero"}});
  invoke("signIn.setPassword", {{"value", kDemoPassword}});
  invoke("signIn.submit", Json::object());
  // The sign-in presenter is gone after the move, so the test asks for it anew each time and keeps
  // no pointer to it.
  ASSERT_TRUE(loop.runUntil([&] { return ui.signIn() == nullptr; }));
  ASSERT_TRUE(ui.root()->state().session);
  EXPECT_EQ(ui.root()->state().session->branchId, "br-centro");

  // The frame logs out: the sign-in screen is back, empty.
  ui.root()->loggedOut();
  ASSERT_TRUE(loop.runUntil([&] { return ui.signIn() != nullptr; }));
  loop.poll();
  // Logging out makes a new screen, so the login is empty, unlike the way back from the branch
  // choice, which keeps it.
  EXPECT_EQ(view()["login"], "");
}

// A sale queued on this PC before the sign-in reaches the server right after
// it when the machine is online, and stays queued when it is not.
TEST_F(SignInTest, WorkQueuedBeforeTheSignInIsSentAfterIt) {
  // The offline pass goes first and its sale stays in the queue. Each pass has its own
  // clientSaleId, so the query below counts only that pass's sale.
  for (bool isOnline : {false, true}) {
    SCOPED_TRACE(isOnline ? "online" : "offline");
    pos::SalePayload sale;
    sale.clientSaleId = isOnline ? "00000000-0000-4000-8000-000000000002" : "00000000-0000-4000-8000-000000000001";
    sale.branchId = "br-centro";
    sale.paymentMethod = "efectivo";
    sale.items = {{"prod-001", 1, std::nullopt}};
    sale.createdAt = "2026-12-15T12:00:00.000Z";
    // Offline in both passes, so the sale is queued and comes back provisional. The flag takes the
    // value under test only just before the sign-in.
    online = false;
    auto queued = loop.run(services.saleOutbox().submitSale(sale));
    ASSERT_TRUE(queued.provisional);

    online = isOnline;
    auto screen = makeScreen();
    send(*screen, "cajero");
    auto registered = [&] { return server.devView("sales?clientSaleId=" + sale.clientSaleId)["sales"].size(); };
    if (isOnline) {
      // The sale is sent after the sign-in has finished and not as a part of it, so the test waits
      // for it to arrive.
      EXPECT_TRUE(loop.runUntil([&] { return registered() == 1; }));
    } else {
      // Everything started so far gets its chance to run; otherwise the zero could just mean that
      // the test looked too early.
      loop.settle();
      EXPECT_EQ(registered(), 0u);
    }
  }
}

// The web panel opens at the server's one-time address: through the shell's
// opener inside it, in a window of the page's own outside it.
TEST_F(SignInTest, TheWebPanelOpensAtTheServersOneTimeAddress) {
  // The panel needs a signed-in user but no screen, so a token from the server is stored directly.
  loop.run(services.tokens().saveToken(server.signIn("admin.centro")));
  std::vector<std::string> opened;
  // Stands in for the shell's opener and notes the address; no browser is started.
  table.add("openExternalUrl", {{"url", bridge::ArgType::String}}, [&](const Json& args) -> Task<Json> {
    opened.push_back(args.at("url"));
    co_return Json();
  });
  std::vector<Json> events;
  bridge.setEventSink([&](std::string e) {
    auto j = Json::parse(e);
    // The sink also gets messages that are not events, such as published state, and those are left
    // out.
    if (j.contains("event")) events.push_back(j);
  });
  for (bool shell : {true, false}) {
    WebPanel panel({loop.executor(), services.api(), bridge, shell, [] { return std::string("tallix://localhost"); }});
    loop.run(panel.open());
    // The event for the window reaches the sink in a later turn of the loop.
    loop.poll();
  }
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "openWindow");
  // One address from each way of opening; both must be of the same kind and both must work.
  for (const std::string& url : {opened[0], events[0]["url"].get<std::string>()}) {
    SCOPED_TRACE(url);
    // Only the start can be compared, as the code after it is new for each opening.
    EXPECT_EQ(url.rfind(server.baseUrl() + "/panel?code=", 0), 0u);
    EXPECT_EQ(server.request("GET", url.substr(server.baseUrl().size())).status, 200) << "signed in for the user";
  }
  EXPECT_NE(opened[0], events[0]["url"]) << "one address per opening";
}

}  // namespace
}  // namespace tallix::core
