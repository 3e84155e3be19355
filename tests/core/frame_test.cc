// The application frame over the real core services and the devserver, on
// the virtual clock: the branch switch, the receipt info, the role buttons and
// the slots that are built anew or kept.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/close_requests.h"
#include "core/devserver_core.h"
#include "core/frame_presenter.h"
#include "runtime/build_settings.h"

namespace tallix::core {
namespace {

using testing::DevServerProcess;
using testing::TestLoop;

// What a slot's screen heard from the frame.
struct Heard {
  // Lives in the fixture's map and not in the screen, so the counts go on across a rebuild: a slot
  // built, destroyed and built again reads built 2, destroyed 1.
  int built = 0;
  int destroyed = 0;
  std::vector<std::string> branches;  // sessionChanged
  std::vector<bool> visibility;
};

// Keeps references to its record and to the frame's context, so both must outlive it. The
// destructor writes to the record too, which is why the fixture declares heard before frame.
class RecordingScreen : public FrameScreen {
 public:
  RecordingScreen(Heard& heard, FrameScreenContext& frame) : heard_(heard), frame_(frame) { ++heard_.built; }
  ~RecordingScreen() override { ++heard_.destroyed; }
  void visibilityChanged(bool visible) override { heard_.visibility.push_back(visible); }
  void sessionChanged(const DesktopSession& s) override { heard_.branches.push_back(s.branchId); }
  FrameScreenContext& frame() { return frame_; }

 private:
  Heard& heard_;
  FrameScreenContext& frame_;
};

// Two branches, so that the selector has entries and a switch has a target. The same values are
// saved by the fixture and used as the default session of start(), which lets tests compare the
// stored and shown sessions with a fresh call.
DesktopSession cajera() {
  DesktopSession s;
  s.branchId = "br-centro";
  s.branchName = "Sucursal Centro";
  s.organizationName = "Minimarket Don Pepe";
  s.userFullName = "Valentina Soto";
  s.userRole = "user";
  s.loginId = "cajera";
  s.branches = {{"br-centro", "Sucursal Centro"}, {"br-nunoa", "Sucursal Ñuñoa"}};
  return s;
}

class FrameTest : public ::testing::Test, protected DevServerCore {
 protected:
  // Token and session are stored before a frame exists, because the frame built later makes its
  // requests with this token and the tests read the stored session back.
  FrameTest() {
    loop.run(services.tokens().saveToken(server.signIn("cajera", "br-centro")));
    services.saveDesktopSession(cajera());
  }
  // Runs before the DevServerCore base is destroyed, so tasks the frame leaves behind can still
  // finish against live services and a live loop.
  ~FrameTest() override {
    frame.reset();
    loop.settle();
  }

  // Builds the frame and runs the loop until its start-up work is done. adjust sees the
  // dependencies before the close listener and the screens are set, so it can wrap a service call
  // but a listener it sets would be overwritten. On a second call the new frame is built while the
  // old one still lives, unless the test resets it first.
  void start(DesktopSession session = cajera(), const std::function<void(FrameDeps&)>& adjust = {}) {
    auto deps = frameDepsFrom(loop.executor(), bridge, services, std::move(session));
    if (adjust) adjust(deps);
    deps.listenCloseRequests = [this](std::function<void()> fn) { return closeRequests.listen(std::move(fn)); };
    // Three slots get a recording screen and the others stay without one. The lambda keeps the
    // bare pointer key, which works because these are string literals.
    for (const char* key : {"pos", "returns", "expenses"}) {
      deps.screens.add(key, [this, key](FrameScreenContext& ctx) {
        return std::make_unique<RecordingScreen>(heard[key], ctx);
      });
    }
    frame = std::make_unique<FramePresenter>(std::move(deps));
    loop.settle();
  }

  // Settling after the call lets the work that a switch starts, such as rebuilding screens, finish
  // before the test looks.
  void choose(const std::string& branchId) {
    loop.run(frame->chooseBranch(branchId));
    loop.settle();
  }

  // Messages come back in log order, so comparing with a one-element vector also proves that
  // nothing else was logged at that level and category.
  std::vector<std::string> logged(const std::string& level, const std::string& category) {
    std::vector<std::string> out;
    for (const auto& e : services.log().entries())
      if (e.level == level && e.category == category) out.push_back(e.message);
    return out;
  }

  // Declared ahead of the frame because members are destroyed in reverse: the frame's listener and
  // screens still refer to these two while it goes away.
  CloseRequests closeRequests;
  std::map<std::string, Heard> heard;
  std::unique_ptr<FramePresenter> frame;
};

// Starts from another screen than the sale, so that the return to "pos" is visible, then checks
// each place that holds the branch: frame state, stored session, offline record, token and view.
TEST_F(FrameTest, SwitchingBranchMovesTheSessionAndRebuildsSaleAndExpenses) {
  start();
  frame->show("returns");
  std::string before = *services.tokens().getToken();

  choose("br-nunoa");

  const auto& s = frame->state().session;
  EXPECT_EQ(s.branchId, "br-nunoa");
  EXPECT_EQ(s.branchName, "Sucursal Ñuñoa");
  EXPECT_EQ(frame->state().screen, "pos");
  EXPECT_FALSE(frame->state().switching);
  EXPECT_EQ(services.loadDesktopSession()->branchId, "br-nunoa");
  auto record = loop.run(services.offlineDb().loadSessionRecord());
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["branchName"], "Sucursal Ñuñoa");
  EXPECT_EQ(logged("info", "auth"), std::vector<std::string>{"Sucursal cambiada a Sucursal Ñuñoa"});

  // The server's new token is the one in use: it speaks for the new branch.
  std::string after = *services.tokens().getToken();
  EXPECT_NE(after, before);
  auto me = server.request("GET", "/api/auth/me", "", after).json();
  EXPECT_EQ(me["branchId"], "br-nunoa") << me.dump();

  // One build comes from start() and one from the switch, with the first screen destroyed in
  // between. The returns screen is not rebuilt; it hears sessionChanged instead.
  EXPECT_EQ(heard["pos"].built, 2);
  EXPECT_EQ(heard["pos"].destroyed, 1);
  EXPECT_EQ(heard["expenses"].built, 2);
  EXPECT_EQ(heard["returns"].built, 1) << "kept, with its state";
  EXPECT_EQ(heard["returns"].branches, std::vector<std::string>{"br-nunoa"});
  // The kept screen reads the new session through its context.
  auto* returns = static_cast<RecordingScreen*>(frame->screenIn("returns"));
  EXPECT_EQ(returns->frame().session().branchId, "br-nunoa");
  // The switch went back to the sale screen, so the returns screen is alive but hidden.
  EXPECT_FALSE(returns->frame().visible());

  auto view = frame->view();
  EXPECT_EQ(view["identity"], std::string("Sucursal Ñuñoa · Valentina Soto · v") + build::kVersion);
  EXPECT_EQ(view["branchId"], "br-nunoa");
}

TEST_F(FrameTest, RefusedSwitchOnlyLogsAndKeepsTheSession) {
  auto session = cajera();
  // A branch this account may not use: the server refuses it.
  session.branches.push_back({"br-bodega", "Bodega Central"});
  // Replaces the two-branch session saved by the fixture; otherwise the comparison with the stored
  // session below would fail even when nothing was changed.
  services.saveDesktopSession(session);
  start(session);
  std::string token = *services.tokens().getToken();

  choose("br-bodega");

  EXPECT_EQ(frame->state().session, session);
  EXPECT_FALSE(frame->state().switching);
  EXPECT_EQ(*services.loadDesktopSession(), session);
  EXPECT_EQ(*services.tokens().getToken(), token);
  EXPECT_EQ(logged("error", "auth"), std::vector<std::string>{"No tienes acceso a esta sucursal."});
  EXPECT_TRUE(logged("info", "auth").empty());
  EXPECT_EQ(heard["pos"].built, 1);
  EXPECT_EQ(heard["expenses"].built, 1);
}

TEST_F(FrameTest, SwitchAcceptedByTheServerButNotStoredHereStaysOnTheShownBranch) {
  // The server takes the new branch, then this PC cannot record it (once).
  int recordFailures = 1;
  start(cajera(), [&](FrameDeps& deps) {
    // The capture save is initialised before the assignment takes place, so it holds the original
    // function and the wrapper doesn't call itself.
    deps.saveSessionRecord = [&, save = deps.saveSessionRecord](Json fields) -> Task<void> {
      // With the counter at 1, the first call sees 1 and throws, the second sees 0 and passes
      // through to the real save.
      if (recordFailures-- > 0) throw std::runtime_error("database is locked");
      auto task = save(std::move(fields));
      co_await std::move(task);
    };
  });
  frame->show("returns");

  choose("br-nunoa");

  EXPECT_EQ(frame->state().session, cajera());
  EXPECT_EQ(frame->view()["branchId"], "br-centro") << "the selector shows the branch the till works in";
  EXPECT_EQ(frame->state().screen, "returns");
  EXPECT_FALSE(frame->state().switching);
  EXPECT_EQ(*services.loadDesktopSession(), cajera()) << "the next start opens the same branch";
  EXPECT_EQ(logged("error", "auth"), std::vector<std::string>{"Error al cambiar sucursal"});
  EXPECT_TRUE(logged("info", "auth").empty());
  EXPECT_EQ(heard["pos"].built, 1);
  EXPECT_EQ(heard["expenses"].built, 1);
  EXPECT_TRUE(heard["returns"].branches.empty());

  // Picking it again goes through.
  choose("br-nunoa");
  // The failure was used up by the first try, so this one runs to the end. It shows that the
  // failed switch left neither the switching flag nor a half-changed session in the way.
  EXPECT_EQ(frame->state().session.branchId, "br-nunoa");
  EXPECT_EQ(services.loadDesktopSession()->branchId, "br-nunoa");
  EXPECT_EQ(logged("info", "auth"), std::vector<std::string>{"Sucursal cambiada a Sucursal Ñuñoa"});
}

TEST_F(FrameTest, PickingTheCurrentBranchDoesNothing) {
  start();
  // The fault is there to count: its hits would rise if a select-branch request reached the
  // server, so 0 proves that none did.
  server.addFault({{"method", "POST"}, {"path", "/api/auth/select-branch"}, {"status", 500}});
  frame->show("returns");

  choose("br-centro");

  auto faults = server.request("GET", "/__dev/faults").json();
  EXPECT_EQ(faults["faults"][0]["hits"], 0) << "no request went out";
  EXPECT_EQ(frame->state().screen, "returns");
  EXPECT_EQ(heard["pos"].built, 1);
  EXPECT_TRUE(logged("info", "auth").empty());
  EXPECT_TRUE(logged("error", "auth").empty());
}

TEST_F(FrameTest, ReceiptInfoComesFromTheServerButTheWidthStaysLocal) {
  // The demo business answers receiptWidth 80.
  auto answered = server.request("GET", "/api/pos/receipt-info", "", *services.tokens().getToken()).json();
  // Guards the test itself: if the server also answered 58, the width check at the end would pass
  // without showing that the local value wins.
  ASSERT_EQ(answered["receiptWidth"], 80);
  start();
  const auto& info = frame->state().receiptInfo;
  EXPECT_EQ(info.businessName, answered["businessName"]);
  EXPECT_EQ(info.rut, answered["rut"]);
  EXPECT_EQ(info.receiptWidth, 58);
}

TEST_F(FrameTest, ReceiptInfoStaysAsItWasOfflineAndOnFailure) {
  for (bool serverFails : {false, true}) {
    SCOPED_TRACE(serverFails ? "server fails" : "offline");
    // The first round is offline with no fault; the second is online with the receipt request
    // failing. Both have to end with the same fallback values.
    online = serverFails;
    if (serverFails) server.addFault({{"method", "GET"}, {"path", "/api/pos/receipt-info"}, {"status", 500}});
    start();
    const auto& info = frame->state().receiptInfo;
    EXPECT_EQ(info.businessName, "Minimarket Don Pepe") << "the session's organisation";
    EXPECT_EQ(info.rut, "");
    EXPECT_EQ(info.receiptWidth, 58);
    server.clearFaults();
  }
}

// A null adminButton means no button, and a single branch gives an empty selector instead of one
// entry.
TEST_F(FrameTest, AdminButtonAndBranchSelectorFollowTheSession) {
  struct Case {
    const char* role;
    int branches;
    Json adminButton;
    size_t selectorEntries;
  };
  for (const auto& c : std::vector<Case>{{"user", 1, Json(), 0},
                                         {"user", 2, Json(), 2},
                                         {"supervisor", 2, "Administrar", 2},
                                         {"admin", 1, "Panel", 0},
                                         {"super_admin", 1, "Panel", 0}}) {
    SCOPED_TRACE(std::string(c.role) + " with " + std::to_string(c.branches) + " branches");
    auto s = cajera();
    s.userRole = c.role;
    // Cuts the two branches down to the first when the case says 1. A number above two would add
    // blank branches.
    s.branches.resize(c.branches);
    start(s);
    auto view = frame->view();
    EXPECT_EQ(view["adminButton"], c.adminButton);
    EXPECT_EQ(view["branches"].size(), c.selectorEntries);
    // Without this the next round's frame would be built while this one is still alive and
    // listening.
    frame.reset();
  }
}

TEST_F(FrameTest, StartSetsTheShiftMarkerAndShowsTheSaleScreen) {
  EXPECT_FALSE(services.shiftAlive().isShiftAlive());
  start();
  EXPECT_TRUE(services.shiftAlive().isShiftAlive());
  auto view = frame->view();
  EXPECT_EQ(view["screen"], "pos");
  std::vector<std::string> labels;
  for (const auto& slot : view["slots"]) labels.push_back(slot["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Venta", "Pedidos", "Devoluciones", "Consumo", "Gastos", "Ajustes"}));
  // Slot 0 is the sale, which start() gave a screen.
  EXPECT_TRUE(view["slots"][0]["plugged"]);
  EXPECT_FALSE(view["slots"][1]["plugged"]) << "no screen for orders here: a placeholder";
}

// request() answers whether somebody listened, so the two calls show that the subscription begins
// with the frame and ends with its destruction.
TEST_F(FrameTest, CloseRequestsOpenTheDialogWhileTheFrameLives) {
  start();
  EXPECT_TRUE(closeRequests.request());
  EXPECT_TRUE(frame->shiftClose().isOpen());
  EXPECT_EQ(frame->shiftClose().state().state, "confirm");
  frame->shiftClose().cancel();
  EXPECT_FALSE(frame->shiftClose().isOpen());

  frame.reset();
  EXPECT_FALSE(closeRequests.request()) << "nobody listens once the frame is gone";
}

}  // namespace
}  // namespace tallix::core
