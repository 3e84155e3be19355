// The shift-close dialog over the process's outboxes, the real API client and
// the devserver, on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/devserver_core.h"
#include "core/frame_presenter.h"
#include "core/shift_close_presenter.h"
#include "offline/sale_outbox.h"
#include "offline/sync_devserver.h"

namespace tallix::core {
namespace {

using namespace std::chrono_literals;

// Keeps the order of the view, which matters because tests also reach buttons by position, such as
// buttons[1] and back().
std::vector<std::string> labels(const Json& view) {
  std::vector<std::string> out;
  for (const auto& b : view["buttons"]) out.push_back(b["label"]);
  return out;
}

// Tests open() the dialog over the real services, set up queued sales and server faults, then run
// the flush either to its end with runToEnd() or in the background with loop.start() when they
// need to look at a state on the way. Exits, logouts and jumps to the sale screen are recorded
// instead of carried out.
class ShiftCloseTest : public offline::testing::DevServerSync {
 protected:
  void SetUp() override {
    DevServerSync::SetUp();
    // A stored session and a live shift are the starting point, so a test can tell a close that
    // clears them from one that keeps them.
    services->saveDesktopSession(cajeroAtCentro());
    services->shiftAlive().setShiftAlive();
  }
  void TearDown() override {
    // The dialog goes first, then settle() lets tasks still in flight finish while the loop and
    // services they use exist.
    dialog.reset();
    loop.settle();
  }

  void open(bool desktopShell = true) {
    // The dependencies come from the same function the frame uses, and only the shell flag and the
    // exit are replaced.
    auto deps = frameDepsFrom(loop.executor(), bridge, *services, DesktopSession{}).shiftClose;
    deps.desktopShell = desktopShell;
    deps.exitProcess = [this](int code) {
      // Stands for a shell that refuses to end. Nothing is recorded then, so exits stays empty.
      if (exitFails) throw std::runtime_error("no se pudo cerrar");
      exits.push_back({code, Clock::now()});
    };
    dialog = std::make_unique<ShiftClosePresenter>(bridge, loop.executor(), std::move(deps),
                                                   ShiftCloseFrame{[this] { ++loggedOut; }, [this] { ++showSale; }},
                                                   "Felipe González");
    dialog->open();
  }

  // Queues n sales while the machine is offline.
  void queue(int n) {
    // The earlier state is put back afterwards, so a test can queue offline and still flush
    // online.
    bool was = online;
    online = false;
    for (int i = 0; i < n; ++i) {
      auto r = loop.run(services->saleOutbox().submitSale(sale(saleId(++queued))));
      ASSERT_TRUE(r.provisional);
    }
    online = was;
  }
  // Both halves are needed: the flag is what the machine reports, and the fault drops requests
  // from code that tries the network anyway.
  void offlineNetwork() {
    online = false;
    server.addFault({{"method", "*"}, {"path", "/api/*"}, {"dropBeforeCommit", true}});
  }

  // Gives a void task a bool result so that drive() can be handed it.
  static Task<bool> finished(Task<void> t) {
    co_await std::move(t);
    co_return true;
  }
  // For a run already begun with loop.start(). Each 1 ms sleep hands control back to the loop, and
  // the shared pointer taken by value keeps the result alive meanwhile.
  static Task<bool> doneWaiting(std::shared_ptr<tallix::testing::TestLoop::Result<bool>> r) {
    while (!r->done) co_await sleepFor(1ms);
    co_return true;
  }
  // Runs the dialog's run to its end, time moving as the server needs.
  void runToEnd() { drive(finished(dialog->run())); }

  // Both the token and the stored session have to be there; losing either would force a new
  // sign-in.
  bool sessionKept() { return services->tokens().getToken() && services->loadDesktopSession(); }

  struct Exit {
    int code;
    Clock::time_point at;
  };
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
  std::unique_ptr<ShiftClosePresenter> dialog;
  std::vector<Exit> exits;
  bool exitFails = false;
  int loggedOut = 0;
  int showSale = 0;
  // Number of the newest sale. It keeps counting across calls, so queue(2) and then queue(1) make
  // sales 1, 2 and 3, and ids never repeat within a test.
  int queued = 0;
};

TEST_F(ShiftCloseTest, ConfirmAsksWithTheCashiersName) {
  open();
  auto v = dialog->view();
  EXPECT_EQ(v["title"], "Cerrar turno");
  EXPECT_EQ(v["text"],
            "Felipe González, si hay internet subimos las ventas de este PC a Tallix y cerramos la sesión. Si no hay "
            "red, las ventas ya están guardadas aquí: podés apagar igual.");
  EXPECT_EQ(labels(v), (std::vector<std::string>{"Seguir en caja", "Guardar y cerrar"}));
  EXPECT_TRUE(v["buttons"][1]["primary"]);
}

// What the flush finds decides where the dialog stops.
TEST_F(ShiftCloseTest, BlockedAnswersOfferWhatTheCashierCanDo) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string reason;
    std::string message;
    std::vector<std::string> buttons;
  };
  // Queued work without a network can be retried later, so "Reintentar" is offered. A sale marked
  // as failed needs someone to look at it, so that place goes to "Ir a Venta".
  std::vector<Case> cases{
      {"offline with 2 queued",
       [this] {
         queue(2);
         offlineNetwork();
       },
       "offline",
       "Sin internet. Hay 2 operación(es) guardadas en este PC. Podés cerrar la app: se subirán a Tallix cuando "
       "vuelva la conexión.",
       {"Seguir en caja", "Reintentar", "Cerrar app"}},
      {"one failed, online",
       [this] {
         queue(1);
         loop.run(store->markSaleFailed(saleId(queued), "Producto no encontrado."));
       },
       "failed",
       "Hay 1 operación(es) con error de sincronización. Siguen en este PC. Podés revisarlas o cerrar la app igual.",
       {"Seguir en caja", "Ir a Venta", "Cerrar app"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    open();
    runToEnd();
    auto v = dialog->view();
    EXPECT_EQ(v["state"], "blocked");
    EXPECT_EQ(v["result"]["reason"], c.reason);
    EXPECT_EQ(v["text"], c.message);
    EXPECT_EQ(labels(v), c.buttons);
    EXPECT_TRUE(v["buttons"].back()["primary"]) << "Cerrar app";
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(sessionKept());
    dialog->open();  // a second close request of the window
    // Opening a dialog that is already open keeps its result; falling back to the question would
    // hide why the close stopped.
    EXPECT_EQ(dialog->view()["state"], "blocked");
    EXPECT_EQ(dialog->view()["text"], c.message);

    // Leaving keeps everything for the next start.
    dialog->exitKeepingSession();
    // The loop has not run since the call, so this exit is immediate, unlike the one after a
    // completed close.
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].code, 0);
    EXPECT_TRUE(sessionKept());
    EXPECT_TRUE(services->shiftAlive().isShiftAlive());
    EXPECT_EQ(loggedOut, 0);

    // The cases share one store and server. Sales left from the first would be counted in the
    // second, which also needs the network back.
    exits.clear();
    server.clearFaults();
    online = true;
    for (auto& id : pendingIds()) loop.run(store->removePendingSale(id));
    for (auto& f : loop.run(store->listFailedSales())) loop.run(store->deleteFailedSale(f.value("clientSaleId", "")));
  }
}

TEST_F(ShiftCloseTest, NothingQueuedOfflineSignsOutHereAndExitsAfter900ms) {
  offlineNetwork();
  open();
  // Started in the background so the done state can be seen before the exit delay has passed.
  auto run = loop.start(dialog->run());
  loop.settle();
  EXPECT_EQ(dialog->view()["state"], "done");
  EXPECT_EQ(dialog->view()["text"], "Listo. Cerrando Tallix POS…");
  EXPECT_TRUE(dialog->view()["buttons"].empty());
  // The server cannot be reached, yet the local sign-out must still happen.
  EXPECT_FALSE(services->tokens().getToken());
  EXPECT_FALSE(services->loadDesktopSession());
  EXPECT_FALSE(services->shiftAlive().isShiftAlive());
  bool logged = false;
  for (const auto& e : services->log().entries())
    logged |= e.level == "info" && e.category == "auth" && e.message == "Turno cerrado — sync OK";
  EXPECT_TRUE(logged);

  auto doneAt = Clock::now();
  // One millisecond short and then the last one, which pins the delay at exactly 900 ms.
  loop.advance(899ms);
  EXPECT_TRUE(exits.empty());
  loop.advance(1ms);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].code, 0);
  EXPECT_EQ(exits[0].at - doneAt, 900ms);
  EXPECT_EQ(loggedOut, 0);
}

TEST_F(ShiftCloseTest, CompletionSignsOutOnTheServerAndFallsBackToSignIn) {
  // Outside the shell, or when the shell will not end: back to sign-in.
  for (bool desktopShell : {false, true}) {
    SCOPED_TRACE(desktopShell ? "exit refused" : "outside the shell");
    // Completion signs the token out, so each pass needs a new one. The local copy lets the last
    // check ask the server about it after the store has dropped it.
    auto token = server.signIn("cajero");
    loop.run(services->tokens().saveToken(token));
    // Outside the shell the exit is not tried; inside it throws. Both must end in one logout.
    exitFails = desktopShell;
    loggedOut = 0;
    open(desktopShell);
    runToEnd();
    EXPECT_EQ(loggedOut, 1);
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(server.request("GET", "/api/auth/me", "", token).status, 401) << "signed out on the server";
  }
}

TEST_F(ShiftCloseTest, SlowServerIsPendingAt8000msAndRetryFinishes) {
  queue(1);
  // With a count of 1 the delay hits the first sale request, and later ones are answered normally.
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"latencyMs", 6000}, {"count", 1}});
  open();
  auto started = Clock::now();
  runToEnd();
  auto v = dialog->view();
  EXPECT_EQ(v["state"], "blocked");
  EXPECT_EQ(v["result"]["reason"], "pending");
  EXPECT_EQ(labels(v), (std::vector<std::string>{"Seguir en caja", "Reintentar", "Cerrar app"}));
  EXPECT_GE(Clock::now() - started, 8000ms);
  EXPECT_LT(Clock::now() - started, 9000ms) << "one attempt timed out, no second";

  // The pass goes on by itself and delivers the sale; a retry then finds nothing left.
  loop.settle();
  // The slow request and any repeat carry the same sale id, so the sale must be registered once.
  EXPECT_EQ(registeredTimes(saleId(1)), 1);
  // Runs again on the same dialog, from blocked, without reopening it.
  runToEnd();
  EXPECT_EQ(dialog->view()["state"], "done");
  EXPECT_EQ(registeredTimes(saleId(1)), 1);
}

TEST_F(ShiftCloseTest, CancelWhileSyncingDropsTheLateAnswer) {
  queue(1);
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"latencyMs", 1500}, {"count", 1}});
  open();
  auto run = loop.start(dialog->run());
  loop.poll();
  EXPECT_EQ(dialog->view()["state"], "syncing");
  EXPECT_EQ(labels(dialog->view()), std::vector<std::string>{"Seguir en caja"});
  dialog->cancel();
  EXPECT_FALSE(dialog->isOpen());

  // Cancelling closes the dialog but not the flush, so the test waits for the run to end before
  // checking that its answer changed nothing.
  drive(doneWaiting(run));
  EXPECT_EQ(registeredTimes(saleId(1)), 1) << "the flush ran to its end";
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_EQ(dialog->view()["state"], "confirm");
  // Well past the 900 ms exit delay, so an exit planned by the late answer would show up here.
  loop.advance(2000ms);
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(sessionKept());
}

TEST_F(ShiftCloseTest, GoToSaleClosesAndShowsTheSaleScreen) {
  queue(1);
  loop.run(store->markSaleFailed(saleId(1), "Producto no encontrado."));
  open();
  runToEnd();
  // Accepted because the block reason is "failed".
  dialog->goToSale();
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_EQ(showSale, 1);
  dialog->open();
  EXPECT_EQ(dialog->view()["state"], "confirm") << "each opening starts over";
}

TEST_F(ShiftCloseTest, CerrarAppLogsAndTheDialogClosesWhenTheShellWillNotEnd) {
  queue(1);
  offlineNetwork();
  exitFails = true;
  open();
  runToEnd();
  dialog->goToSale();  // only for refused work
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_EQ(showSale, 0);

  // The exit throws, and the dialog has to catch it and close, leaving the cashier signed in.
  dialog->exitKeepingSession();
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_EQ(loggedOut, 0);
  EXPECT_TRUE(sessionKept());
  std::vector<std::string> auth;
  for (const auto& e : services->log().entries())
    if (e.level == "info" && e.category == "auth") auth.push_back(e.message);
  // The whole list is compared, so the message is logged once and no completed close is logged
  // beside it.
  EXPECT_EQ(auth, std::vector<std::string>{"Cierre con operaciones locales — sesión conservada"});
}

TEST_F(ShiftCloseTest, DoneOffersNothingToStopIt) {
  offlineNetwork();
  open();
  auto run = loop.start(dialog->run());
  loop.settle();
  ASSERT_EQ(dialog->view()["state"], "done");
  // By now the session is gone and the exit is pending, so these three calls must be ignored. A
  // single exit below shows that exitKeepingSession() added none of its own.
  dialog->cancel();
  dialog->exitKeepingSession();
  dialog->goToSale();
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_EQ(dialog->view()["state"], "done");
  loop.advance(900ms);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(showSale, 0);
}

}  // namespace
}  // namespace tallix::core
