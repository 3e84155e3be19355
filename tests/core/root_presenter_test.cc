/*
 * Drives the root presenter against a scripted environment on a virtual clock, where each test
 * sets the stored session, token, local record and server answer and then lets the boot run. A
 * boot waits for the document's address, may check for updates, and asks the server who is signed
 * in when it is online with a session and token. The tests follow which source the session comes
 * from, what a late, failed or refused answer does, and what happens when a root is destroyed
 * mid-boot. Later ones cover full screen, the error card and reloads.
 */
#include "core/root_presenter.h"

#include <gtest/gtest.h>

#include "services/run_scoped_store.h"
#include "core/updates.h"
#include "root_test_env.h"

namespace tallix::core {
namespace {

using namespace std::chrono_literals;
using testing::RootEnv;

const std::string kAddress = "tallix://localhost/index.html";

// Builds the branch list in the shape the record and the server answer use, an array of objects
// with id and name.
Json branchesJson(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (auto [id, name] : list) out.push_back(Json{{"id", id}, {"name", name}});
  return out;
}

class RootTest : public ::testing::Test {
 protected:
  // Giving the address releases the boot, and poll() runs what is ready without moving the clock.
  // A boot that waits for a delayed answer is therefore still booting on return, and the test has
  // to advance the time itself.
  std::unique_ptr<RootPresenter> start(const std::string& address = kAddress) {
    auto root = env.makeRoot();
    root->setAddress(address);
    env.loop.poll();
    return root;
  }
  RootEnv env;
};

TEST_F(RootTest, OfflineStartOpensTheFrameFromTheLocalRecordWithoutAnyRequest) {
  env.online = false;
  // Switched on so that the zero update calls below are due to being offline and not to updates
  // being disabled.
  env.autoUpdates = true;
  env.stored = RootEnv::session();
  env.token = "tok";
  // Role and branches from the record win over the stored session, while the full name, which the
  // record lacks, still comes from the stored one.
  env.record = Json{{"userRole", "supervisor"},
                    {"branches", branchesJson({{"br-centro", "Centro"}, {"br-norte", "Norte"}})}};
  auto root = start();
  EXPECT_FALSE(root->state().booting);
  ASSERT_TRUE(root->state().session);
  EXPECT_EQ(root->state().session->userRole, "supervisor");
  EXPECT_EQ(root->state().session->branches,
            (std::vector<BranchRef>{{"br-centro", "Centro"}, {"br-norte", "Norte"}}));
  EXPECT_EQ(root->state().session->userFullName, "Camila Rojas");
  EXPECT_EQ(env.meRequests, 0);
  EXPECT_EQ(env.updateCalls, 0);
  EXPECT_EQ(root->state().loadingText, "Cargando Tallix…");
  EXPECT_EQ(env.view()["screen"], "frame");
  EXPECT_TRUE(env.logs.empty());
}

TEST_F(RootTest, OfflineFallsBackToTheStoredSessionWhereTheRecordIsSilent) {
  struct Case {
    const char* name;
    std::optional<Json> record;
    bool fails;
  };
  std::vector<Case> cases = {
      {"no record", std::nullopt, false},
      {"record without role or branches", Json{{"branchId", "br-centro"}}, false},
      {"unreadable database", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.online = false;
    auto stored = RootEnv::session();
    // An admin with two branches, unlike the plain test session, so a fallback to default values
    // instead of the stored ones would show.
    stored.userRole = "admin";
    stored.branches = {{"br-centro", "Centro"}, {"br-sur", "Sur"}};
    env.stored = stored;
    env.token = "tok";
    env.record = c.record;
    env.recordFails = c.fails;
    auto root = start();
    ASSERT_FALSE(root->state().booting);
    ASSERT_TRUE(root->state().session);
    EXPECT_EQ(*root->state().session, stored);
  }
}

// The check is given 5000 ms: at 4999 the root still boots, one more millisecond opens it from the
// local record. The request is not dropped, so its 401 at 8000 ms (5000 + 3000) still signs out.
TEST_F(RootTest, SlowServerOpensOfflineAndALate401StillSignsOut) {
  env.stored = RootEnv::session();
  env.token = "tok";
  env.record = Json{{"userRole", "supervisor"}};
  env.me = {8000ms, 401, Json()};
  auto root = start();
  env.loop.advance(4999ms);
  EXPECT_TRUE(root->state().booting);
  env.loop.advance(1ms);
  EXPECT_FALSE(root->state().booting);
  ASSERT_TRUE(root->state().session);
  EXPECT_EQ(root->state().session->userRole, "supervisor");
  EXPECT_TRUE(env.logs.empty()) << "the root logs nothing about a failed check";

  env.loop.advance(3000ms);
  EXPECT_FALSE(root->state().session);
  EXPECT_EQ(env.view()["screen"], "signIn");
  EXPECT_FALSE(env.stored);
  EXPECT_FALSE(env.token);
  EXPECT_TRUE(env.hasLog("warn", "auth", "Sesión expirada (401)"));
}

TEST_F(RootTest, LateSuccessIsNotUsedForTheSession) {
  env.stored = RootEnv::session();
  env.token = "tok";
  // The answer comes 1000 ms after the limit of 5000. Advancing 7000 passes both moments, so the
  // name and role checked below were left alone by an answer that did arrive.
  env.me = {6000ms, 200, Json{{"user", {{"fullName", "Otro"}, {"role", "admin"}}}}};
  auto root = start();
  env.loop.advance(7000ms);
  ASSERT_TRUE(root->state().session);
  EXPECT_EQ(root->state().session->userFullName, "Camila Rojas");
  EXPECT_EQ(root->state().session->userRole, "user");
}

// An answer with gaps is not filled from the stored session in the way the offline path is. A
// missing role becomes "user" although "admin" was stored, and missing branches become the current
// branch alone although two were stored; just the name falls back to the stored one.
TEST_F(RootTest, ServerAnswerRefreshesTheSessionInMemory) {
  struct Case {
    const char* name;
    Json answer;
    std::string fullName;
    std::string role;
    std::vector<BranchRef> branches;
  };
  std::vector<Case> cases = {
      {"full answer",
       Json{{"user", {{"fullName", "Camila Rojas P."}, {"role", "supervisor"}}},
            {"branches", branchesJson({{"br-centro", "Centro"}, {"br-norte", "Norte"}})}},
       "Camila Rojas P.", "supervisor", {{"br-centro", "Centro"}, {"br-norte", "Norte"}}},
      {"no branches", Json{{"user", {{"fullName", "Camila"}, {"role", "admin"}}}}, "Camila", "admin",
       {{"br-centro", "Centro"}}},
      {"no role", Json{{"user", {{"fullName", "Camila"}}}, {"branches", branchesJson({{"br-norte", "Norte"}})}},
       "Camila", "user", {{"br-norte", "Norte"}}},
      {"no user", Json::object(), "Camila Rojas", "user", {{"br-centro", "Centro"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = RootEnv::session();
    stored.userRole = "admin";
    stored.branches = {{"br-centro", "Centro"}, {"br-sur", "Sur"}};
    env.stored = stored;
    env.token = "tok";
    env.me = {300ms, 200, c.answer};
    auto root = start();
    env.loop.advance(300ms);
    ASSERT_FALSE(root->state().booting);
    ASSERT_TRUE(root->state().session);
    const auto& s = *root->state().session;
    EXPECT_EQ(s.userFullName, c.fullName);
    EXPECT_EQ(s.userRole, c.role);
    EXPECT_EQ(s.branches, c.branches);
    EXPECT_EQ(s.branchId, "br-centro");
    EXPECT_EQ(s.organizationName, stored.organizationName);
    EXPECT_EQ(s.loginId, stored.loginId);
    // Along with branch id, organisation and login, this is a field the answers here don't carry,
    // so it has to survive the refresh.
    EXPECT_TRUE(s.seeExactStock);
    EXPECT_EQ(env.stored, stored) << "the refreshed session is not saved";
  }
}

TEST_F(RootTest, CheckFailuresOtherThan401OpenOffline) {
  std::vector<std::pair<const char*, testing::MeAnswer>> cases = {
      {"server error", {100ms, 500, Json()}},
      {"no connection", {100ms, 0, Json()}},
      {"unreadable answer", {100ms, 200, Json("<html>")}},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    env.stored = RootEnv::session();
    env.token = "tok";
    // The stored session has the role "user", so "supervisor" below proves that the session was
    // opened through the offline path.
    env.record = Json{{"userRole", "supervisor"}};
    env.me = answer;
    auto root = start();
    env.loop.advance(100ms);
    ASSERT_FALSE(root->state().booting);
    ASSERT_TRUE(root->state().session);
    EXPECT_EQ(root->state().session->userRole, "supervisor");
    EXPECT_TRUE(env.stored);
    EXPECT_TRUE(env.token);
  }
}

// The 401 arrives within the time limit here, so the boot itself ends at the sign-in and the frame
// is never opened.
TEST_F(RootTest, Answer401SignsOut) {
  env.stored = RootEnv::session();
  env.token = "tok";
  env.me = {200ms, 401, Json()};
  auto root = start();
  env.loop.advance(200ms);
  EXPECT_FALSE(root->state().booting);
  EXPECT_FALSE(root->state().session);
  EXPECT_FALSE(env.stored);
  EXPECT_FALSE(env.token);
  EXPECT_EQ(env.view()["screen"], "signIn");
}

// The parameter counts by its presence: "=1", no value and an empty value all sign out. The other
// parameters keep their order and escapes and the fragment stays, so
// "?a=1&desktop_logout&b=x%20y#/venta" becomes "?a=1&b=x%20y#/venta". Without it there is nothing
// to replace and the normal check runs.
TEST_F(RootTest, DesktopLogoutInTheAddressSignsOutAndIsRemoved) {
  struct Case {
    std::string address;
    std::optional<std::string> replaced;
  };
  std::vector<Case> cases = {
      {kAddress + "?desktop_logout=1", kAddress},
      {kAddress + "?a=1&desktop_logout&b=x%20y#/venta", kAddress + "?a=1&b=x%20y#/venta"},
      {kAddress + "?desktop_logout=", kAddress},
      {kAddress + "?a=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    env.stored = RootEnv::session();
    env.token = "tok";
    env.me = {10ms, 200, Json::object()};
    // The environment is shared by all the cases, so the count has to start again for each.
    env.meRequests = 0;
    auto root = env.makeRoot();
    // Goes through the command table instead of start() because the address to put in place is
    // part of the command's reply.
    Json reply = env.loop.run(env.table.invoke("root.setAddress", Json{{"address", c.address}}));
    EXPECT_EQ(reply["replaceAddress"], c.replaced ? Json(*c.replaced) : Json());
    env.loop.advance(10ms);
    EXPECT_FALSE(root->state().booting);
    EXPECT_EQ(root->state().session.has_value(), !c.replaced);
    EXPECT_EQ(env.stored.has_value(), !c.replaced);
    EXPECT_EQ(env.token.has_value(), !c.replaced);
    // Signing out comes before the server check, so no request is made with a token that is about
    // to be removed.
    EXPECT_EQ(env.meRequests, c.replaced ? 0 : 1);
  }
}

TEST_F(RootTest, StoredSessionWithoutTokenOpensOfflineWithoutARequest) {
  env.stored = RootEnv::session();
  auto root = start();
  EXPECT_FALSE(root->state().booting);
  EXPECT_TRUE(root->state().session);
  EXPECT_EQ(env.meRequests, 0);
}

// The token alone is not enough to open the frame, and it isn't checked with the server either.
TEST_F(RootTest, NoStoredSessionShowsTheSignInEvenWithAToken) {
  env.token = "tok";
  auto root = start();
  EXPECT_FALSE(root->state().booting);
  EXPECT_FALSE(root->state().session);
  EXPECT_EQ(env.meRequests, 0);
  EXPECT_EQ(env.view()["screen"], "signIn");
}

TEST_F(RootTest, UpdateProgressDrivesTheLoadingText) {
  env.autoUpdates = true;
  std::vector<std::string> texts;
  // Holds the update half done, so the root can be examined while it is still downloading.
  Event release(env.loop.executor());
  env.bootTimeUpdate = [&](UpdateProgressFn progress) -> Task<UpdateResult> {
    // Read before the first progress report, which shows that the root sets the checking text
    // itself before it calls the update.
    texts.push_back(env.view()["loadingText"]);
    progress({"checking", {}});
    progress({"downloading", "0.1.32"});
    co_await release.wait();  // the installer would end the process here
    co_return UpdateResult{"current", {}, {}};
  };
  auto root = start();
  EXPECT_EQ(texts, std::vector<std::string>{"Comprobando actualizaciones…"});
  EXPECT_TRUE(root->state().booting);
  EXPECT_EQ(env.view()["loadingText"], "Descargando v0.1.32…");
  EXPECT_EQ(env.view()["versionLine"], "v0.1.31 · actualizaciones automáticas");
  // Lets the held coroutine finish while the event and the texts it refers to still exist.
  release.set();
  env.loop.poll();
}

TEST_F(RootTest, FailedBootUpdateIsLoggedOnceAsWarningAndTheBootGoesOn) {
  env.autoUpdates = true;
  env.bootTimeUpdate = [](UpdateProgressFn progress) -> Task<UpdateResult> {
    progress({"checking", {}});
    co_return UpdateResult{"error", {}, std::string("Error al buscar actualizaciones")};
  };
  auto root = start();
  EXPECT_FALSE(root->state().booting);
  // Comparing the whole log proves both the wording and that it was written once. The text still
  // says checking because the error result doesn't change it.
  EXPECT_EQ(env.logs, (std::vector<testing::LogLine>{
                          {"warn", "updater", "Auto-update al inicio: Error al buscar actualizaciones"}}));
  EXPECT_EQ(root->state().loadingText, "Comprobando actualizaciones…");
}

TEST_F(RootTest, VersionLineOnlyWithAutomaticUpdates) {
  env.online = false;
  for (bool autoUpdates : {true, false}) {
    env.autoUpdates = autoUpdates;
    // No address is given, so the root stays in its boot, which is where the version line is
    // shown.
    auto root = env.makeRoot();
    env.loop.poll();
    EXPECT_EQ(env.view().contains("versionLine"), autoUpdates);
    EXPECT_EQ(env.updateCalls, 0) << "offline: no update check";
  }
}

// Three roles tell the sources apart: "user" is stored, "supervisor" belongs to the abandoned
// check and "admin" to the new one. The first answer is due at 3000 ms and the second arrives at
// 1100 (1000 + 100), so the last advance passes the old answer.
TEST_F(RootTest, AbandonedBootNeverChangesTheNewRoot) {
  env.stored = RootEnv::session();
  env.token = "tok";
  env.me = {3000ms, 200, Json{{"user", {{"role", "supervisor"}}}}};
  auto first = start();
  env.loop.advance(1000ms);
  first.reset();  // reload while the check is in flight
  env.me = {100ms, 200, Json{{"user", {{"role", "admin"}}}}};
  auto second = start();
  env.loop.advance(100ms);
  ASSERT_TRUE(second->state().session);
  EXPECT_EQ(second->state().session->userRole, "admin");
  env.loop.advance(5000ms);  // the abandoned check answers now
  ASSERT_TRUE(second->state().session);
  EXPECT_EQ(second->state().session->userRole, "admin");
  EXPECT_EQ(env.view()["session"]["userRole"], "admin");
}

// The first poll brings the boot to its wait for an address that never comes. Destroying the root
// has to end that wait, and the next root must boot as usual.
TEST_F(RootTest, AbandonedBootWaitingForTheAddressEnds) {
  auto root = env.makeRoot();
  env.loop.poll();
  root.reset();
  env.loop.poll();
  auto next = start();
  EXPECT_FALSE(next->state().booting);
}

TEST_F(RootTest, HandlerIsRemovedWithTheRoot) {
  env.online = false;
  auto root = start();
  ASSERT_TRUE(env.unauthorized);
  // The handler leads back into the root, so one left behind would be called on a destroyed object
  // at the next 401.
  root.reset();
  EXPECT_FALSE(env.unauthorized);
}

TEST_F(RootTest, F11TogglesTheWindowOrAsksTheDocument) {
  env.online = false;
  auto root = start();
  env.loop.run(env.table.invoke("root.toggleFullscreen", Json::object()));
  env.loop.run(env.table.invoke("root.toggleFullscreen", Json::object()));
  // The window begins in full screen, so the first toggle leaves it and the second returns.
  EXPECT_EQ(env.window.sets, (std::vector<bool>{false, true}));
  EXPECT_TRUE(env.events.empty());

  // Destroyed before the next start() because a plain assignment would build the second root while
  // the first is still alive.
  root.reset();
  env.withWindow = false;
  root = start();
  env.loop.run(root->toggleFullscreen());
  env.loop.run(root->enterFullscreen());
  ASSERT_EQ(env.events.size(), 2u);
  // Parsed before comparing so that key order and spacing in the event text don't matter.
  EXPECT_EQ(Json::parse(env.events[0]), (Json{{"event", "documentFullscreen"}, {"mode", "toggle"}}));
  EXPECT_EQ(Json::parse(env.events[1]), (Json{{"event", "documentFullscreen"}, {"mode", "enter"}}));
}

TEST_F(RootTest, SignInEntersFullScreenAndLogoutShowsTheSignIn) {
  env.online = false;
  env.window.fullscreen = false;
  auto root = start();
  std::vector<bool> seen;
  // Set after the start, so seen holds just the sign-in and the logout.
  root->setSessionListener([&](const std::optional<DesktopSession>& s) { seen.push_back(s.has_value()); });
  root->signedIn(RootEnv::session());
  env.loop.poll();
  EXPECT_EQ(env.view()["screen"], "frame");
  EXPECT_EQ(env.window.sets, std::vector<bool>{true});
  root->loggedOut();
  env.loop.poll();
  EXPECT_EQ(env.view()["screen"], "signIn");
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// Follows one card through its three actions. A failed copy takes the label back from "Copiado",
// going back to the login clears the error together with session and token, and retrying clears
// the error and asks for one reload.
TEST_F(RootTest, ErrorScreenCardAndItsActions) {
  env.online = false;
  env.stored = RootEnv::session();
  env.token = "tok";
  auto root = start();
  root->fail("Cannot read properties of undefined");
  Json view = env.view();
  EXPECT_EQ(view["screen"], "error");
  EXPECT_EQ(view["error"], (Json{{"heading", "Error en la aplicación"},
                                 {"message", "Cannot read properties of undefined"},
                                 {"copied", false},
                                 {"copyLabel", "Copiar registros"}}));
  EXPECT_EQ(env.consoleLines, std::vector<std::string>{"[Tallix POS] Cannot read properties of undefined"});
  EXPECT_TRUE(env.logs.empty()) << "the console line is not a diagnostic entry";

  env.loop.run(env.table.invoke("root.copyLogs", Json::object()));
  EXPECT_EQ(env.view()["error"]["copyLabel"], "Copiado");
  env.copyResult = false;
  env.loop.run(root->copyLogs());
  EXPECT_EQ(env.view()["error"]["copyLabel"], "Copiar registros");

  env.loop.run(env.table.invoke("root.backToLogin", Json::object()));
  EXPECT_EQ(env.view()["screen"], "signIn");
  EXPECT_EQ(env.view()["error"], Json());
  EXPECT_FALSE(env.stored);
  EXPECT_FALSE(env.token);

  root->fail("otra");
  env.loop.run(env.table.invoke("root.retry", Json::object()));
  EXPECT_EQ(env.reloads, 1);
  EXPECT_EQ(env.view()["error"], Json());
}

// While booting, the loading screen wins over the error, but the console line is still written so
// the failure leaves a trace.
TEST_F(RootTest, FailureWhileBootingShowsNoCard) {
  auto root = env.makeRoot();
  root->fail("boom");
  EXPECT_EQ(env.view()["screen"], "loading");
  EXPECT_EQ(env.consoleLines.size(), 1u);
}

// Uses the real Updates logic behind the environment's update hook. The marker set during the
// shift outlives the root because its store does, and that is what makes the second boot skip the
// feed.
TEST_F(RootTest, RetryDuringAShiftDoesNotInstallAnUpdate) {
  MemoryRunScopedStore runStore;  // lives with the host, across reloads
  ShiftAliveMarker marker(&runStore);
  int checks = 0, installs = 0;
  // The feed is current at the fresh start; a newer version appears during the shift.
  Updates updates(Updates::Deps{
      true, [] { return true; }, [&] { return marker.isShiftAlive(); },
      [&](const std::string& l, const std::string& c, const std::string& m) { env.logs.push_back({l, c, m}); },
      UpdaterCommands{[&]() -> Task<std::optional<Json>> {
                        // The first check finds nothing new; any later one would offer 0.1.32 over
                        // the running 0.1.31. If the second boot asked the feed, both checks and
                        // installs could rise, so the counts below would show it.
                        if (++checks == 1) co_return std::nullopt;
                        co_return Json{{"rid", 1}, {"version", "0.1.32"}};
                      },
                      [&](std::int64_t) -> Task<void> {
                        ++installs;
                        co_return;
                      }},
      "0.1.31", "0.1.14"});
  env.autoUpdates = true;
  env.bootTimeUpdate = [&](UpdateProgressFn p) { return updates.bootTimeUpdate(std::move(p)); };
  env.stored = RootEnv::session();
  env.token = "tok";
  env.me = {10ms, 200, Json::object()};

  auto root = start();
  env.loop.advance(10ms);
  EXPECT_EQ(checks, 1);  // a fresh start asks the feed
  ASSERT_TRUE(root->state().session);
  // The frame starts: a shift runs.
  marker.setShiftAlive();
  root->fail("boom");
  root->retry();
  ASSERT_EQ(env.reloads, 1);
  root.reset();
  root = start();
  env.loop.advance(10ms);
  // Still the one check from the fresh start: the boot after the reload went straight on to the
  // session.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(installs, 0);
  EXPECT_FALSE(root->state().booting);
  EXPECT_TRUE(root->state().session);
  EXPECT_TRUE(env.logs.empty());
}

}  // namespace
}  // namespace tallix::core
