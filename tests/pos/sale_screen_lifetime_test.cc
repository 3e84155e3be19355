// The sale screen thrown away (a branch switch, a 401) at every step where its
// work waits: what was in flight finishes without touching it.
#include "pos/sale_screen_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace tallix::pos::testing {
namespace {

using offline::testing::Outcome;

enum class Action { Open, Confirm, Consume, Retry, Discard };

// One place where the screen's work can be stopped. The hold is put in place after the
// preparations and just before the action starts.
struct Step {
  const char* name;
  Action action;
  bool offline = false;
  bool failLate = false;  // the step's write fails, after the screen is gone
  std::function<void(SaleScreenTest&)> hold;
};

// Blocks the database worker when the named operation is announced, before it is carried out, so
// that operation is the first to wait. The name is copied into the callback, which outlives this
// call.
void holdAtStore(SaleScreenTest& t, std::string operation) {
  t.store.beforeCall = [&t, operation](const std::string& op) {
    if (op == operation) t.holdDb();
  };
}

const std::string kRegister = "/api/branches/br/my-register";
const std::string kReceiptInfo = "/api/pos/receipt-info";
const std::string kProducts = "/api/products?branchId=br";

// One entry for each wait, grouped by action, with the fields in the order name, action, offline,
// failLate and hold. There are three ways to stop: blocking the database worker, withholding an
// answer or the printer, and a server outcome that hangs.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      {"OpenDraftRead", Action::Open, false, false, [](SaleScreenTest& t) { t.holdDb(); }},
      {"OpenRegisterRequest", Action::Open, false, false, [](SaleScreenTest& t) { t.heldPaths = {kRegister}; }},
      {"OpenLocalCopyRead", Action::Open, false, false, [](SaleScreenTest& t) { t.holdDbOnRequest = kRegister; }},
      {"OpenSessionCopyWrittenAfterRegister", Action::Open, false, false,
       [](SaleScreenTest& t) { t.holdDbOnAnswer = kRegister; }},
      {"OpenSessionRecordReadWithoutRegister", Action::Open, false, false,
       [](SaleScreenTest& t) {
         // Without an answer the request fails like a dropped connection, and the screen turns to
         // its stored session record. The worker is blocked from the request on, so that read is
         // what waits.
         t.answers.erase(kRegister);
         t.holdDbOnRequest = kRegister;
       }},
      {"OpenReceiptInfoRequest", Action::Open, false, false, [](SaleScreenTest& t) { t.heldPaths = {kReceiptInfo}; }},
      {"OpenSessionCopyWrittenAfterReceiptInfo", Action::Open, false, false,
       [](SaleScreenTest& t) { t.holdDbOnAnswer = kReceiptInfo; }},
      {"OpenSessionRecordReadWithoutReceiptInfo", Action::Open, false, false,
       [](SaleScreenTest& t) {
         // Both requests must fail here, and the worker is blocked only at the second, so the read
         // after the missing register still completes and the later one is caught.
         t.answers.erase(kRegister);
         t.answers.erase(kReceiptInfo);
         t.holdDbOnRequest = kReceiptInfo;
       }},
      {"OpenCatalogRequest", Action::Open, false, false, [](SaleScreenTest& t) { t.heldPaths = {kProducts}; }},
      {"OpenLastTicketRead", Action::Open, false, false, [](SaleScreenTest& t) { t.holdDbOnAnswer = kProducts; }},
      {"OpenFailedWorkCounted", Action::Open, false, false,
       [](SaleScreenTest& t) { holdAtStore(t, "countPendingSales"); }},
      {"OpenOwnSync", Action::Open, false, false, [](SaleScreenTest& t) { holdAtStore(t, "listPendingSales"); }},

      {"ConfirmSaleSent", Action::Confirm, false, false,
       [](SaleScreenTest& t) { t.server.saleOutcomes.push_back(Outcome(200, "", true)); }},
      {"ConfirmCatalogCopyWritten", Action::Confirm, false, false, [](SaleScreenTest& t) { t.holdDb(); }},
      {"ConfirmDraftDeleted", Action::Confirm, false, false, [](SaleScreenTest& t) { holdAtStore(t, "deleteDraft"); }},
      {"ConfirmDraftDeletionFails", Action::Confirm, false, true,
       [](SaleScreenTest& t) { holdAtStore(t, "deleteDraft"); }},
      {"ConfirmSaleQueued", Action::Confirm, true, false,
       [](SaleScreenTest& t) { holdAtStore(t, "enqueueOfflineSale"); }},
      {"ConfirmCountsAfterQueueing", Action::Confirm, true, false,
       [](SaleScreenTest& t) { holdAtStore(t, "countPendingSales"); }},
      {"ConfirmReceiptPrinting", Action::Confirm, false, false, [](SaleScreenTest& t) { t.holdPrint = true; }},

      {"ConsumeSent", Action::Consume, false, false,
       [](SaleScreenTest& t) { t.server.consumptionOutcomes.push_back(Outcome(200, "", true)); }},
      {"ConsumeCatalogCopyWritten", Action::Consume, false, false, [](SaleScreenTest& t) { t.holdDb(); }},
      {"ConsumeDraftDeleted", Action::Consume, false, false, [](SaleScreenTest& t) { holdAtStore(t, "deleteDraft"); }},
      {"ConsumeDraftDeletionFails", Action::Consume, false, true,
       [](SaleScreenTest& t) { holdAtStore(t, "deleteDraft"); }},
      {"ConsumeQueued", Action::Consume, true, false, [](SaleScreenTest& t) { holdAtStore(t, "queueStockAction"); }},
      {"ConsumeCountsAfterQueueing", Action::Consume, true, false,
       [](SaleScreenTest& t) { holdAtStore(t, "countPendingSales"); }},

      {"RetryRequeue", Action::Retry, false, false, [](SaleScreenTest& t) { holdAtStore(t, "requeueFailedSale"); }},
      {"RetryRequeueFails", Action::Retry, false, true,
       [](SaleScreenTest& t) { holdAtStore(t, "requeueFailedSale"); }},
      {"RetrySaleResent", Action::Retry, false, false,
       [](SaleScreenTest& t) { t.server.saleOutcomes.push_back(Outcome(200, "", true)); }},

      // No give-back step: the reload after reconnecting brought the server's
      // figures, which never held the refused sale's deduction.
      {"DiscardDeleted", Action::Discard, false, false, [](SaleScreenTest& t) { holdAtStore(t, "deleteFailedSale"); }},
      {"DiscardDeletionFails", Action::Discard, false, true,
       [](SaleScreenTest& t) { holdAtStore(t, "deleteFailedSale"); }},
  };
  return all;
}

// Runs the same test once for each step. The products are set after the base SetUp and before any
// screen is built, so the first load already finds them.
struct SaleScreenGone : SaleScreenTest, ::testing::WithParamInterface<Step> {
  void SetUp() override {
    SaleScreenTest::SetUp();
    catalog = Json::array({product("p-leche", "Leche entera", 990, 20), product("p-pan", "Pan", 150, 30)});
  }

  // A sale the server refused after it was queued: the failed work to retry or discard.
  std::string failedSale() {
    // The sale is confirmed offline and therefore queued; the refusal comes when the reconnect
    // delivers it. Only then does it count as failed work that can be retried or discarded.
    auto& s = open();
    setOnline(false);
    s.addToCart(find("p-leche"));
    loop.run(s.confirmSale());
    // Has to be scripted before going online, since setOnline(true) already lets the queue be
    // sent.
    server.saleOutcomes.push_back(Outcome(400, "Producto inactivo"));
    setOnline(true);
    loop.settle();
    // Throws because the ASSERT macros of GoogleTest can only be used in functions that return
    // void.
    if (s.failedWork().failedSales.size() != 1) throw std::runtime_error("no failed sale");
    return s.failedWork().failedSales[0].value("clientSaleId", "");
  }
};

// Prepares the screen, starts the action, waits until it is stuck at the chosen step and destroys
// the screen there. The held work is then released and given time to finish, and neither a new
// request nor a new publication may follow.
TEST_P(SaleScreenGone, AtThisStepNothingMoreHappens) {
  const Step& step = GetParam();
  std::string failedId;
  if (step.action == Action::Retry || step.action == Action::Discard) {
    failedId = failedSale();
  } else if (step.action != Action::Open) {
    // The opening has to be complete before the hold is set, or the hold would catch its work
    // instead of the confirmation's.
    open();
    screen->addToCart(find("p-leche"));
    if (step.action == Action::Consume) screen->toggleOwnConsumption();
    loop.settle();
  }
  // Comes before the hold, because going offline also settles the loop and could otherwise run
  // into it.
  if (step.offline) setOnline(false);
  // Set after the preparations, so that only the write of the step under test fails.
  store.failAfterWrite = step.failLate;
  step.hold(*this);

  switch (step.action) {
    // Construction alone sets the opening going. The fixture's open() would wait for its end,
    // which a held step never reaches.
    case Action::Open: screen = std::make_unique<SalePresenter>(deps()); break;
    case Action::Confirm:
    // start() leaves the task running, where run() would wait for a result that is being held
    // back. Consumption uses the same confirmation, since the preparation has already switched the
    // mode on.
    case Action::Consume: loop.start(screen->confirmSale()); break;
    case Action::Retry: loop.start(screen->retryFailed("sale", failedId)); break;
    case Action::Discard: loop.start(screen->discardFailed("sale", failedId)); break;
  }
  // Steps with a hanging server outcome never set held, so the count of hanging calls is accepted
  // as well. Without this check a step that no longer occurs would pass unnoticed.
  ASSERT_TRUE(loop.runUntil([&] { return held || server.hanging() > 0; })) << "the step was never reached";
  loop.poll();

  screen.reset();
  loop.poll();
  // Both snapshots are taken with the screen gone and the holds still closed, so any later
  // difference comes from work that continued after its end.
  const size_t asked = requests.size();
  const auto shown = bridge.sent("sale");
  releaseHolds();
  loop.settle();
  // A minute of virtual time brings out delayed work, such as a timer that was still running when
  // the screen was destroyed.
  loop.advance(60000ms);
  loop.settle();

  EXPECT_EQ(requests.size(), asked) << "no later step asked the server";
  EXPECT_EQ(bridge.sent("sale").rev, shown.rev) << "nothing was published for the screen";
  // An unchanged revision is not enough, as a publication could still be waiting to go out.
  EXPECT_FALSE(bridge.sent("sale").pending);
}

// The step's name becomes part of the test's name, so a failure points to the exact wait.
// GoogleTest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(EveryWait, SaleScreenGone, ::testing::ValuesIn(steps()),
                         [](const ::testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallix::pos::testing
