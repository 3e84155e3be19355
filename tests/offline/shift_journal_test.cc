// The cash a shift should leave in the drawer, from what the outboxes and the
// screens write to the journal, on a database file that survives a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "domain/shift_report.h"
#include "offline/connectivity.h"
#include "offline/sale_outbox.h"
#include "offline/shift_journal.h"
#include "offline/stock_action_outbox.h"
#include "sync_fakes.h"

namespace tallix::offline {
namespace {

using testing::FakeServer;
using testing::FaultyStore;

// The generator is seeded once per process and then shared, so each call draws the next number and
// tests in one run get different directories.
std::filesystem::path freshDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  auto dir = std::filesystem::temp_directory_path() / ("tallix-shift-" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Goes to expectedCash directly instead of through the journal. A cash sale of 5000 therefore
// gives 10000 + 5000 = 15000.
constexpr std::int64_t kFloat = 10000;

// Public: the table's steps reach it through a reference.
class ShiftCash : public ::testing::Test {
 public:
  tallix::testing::TestLoop loop;
  Worker dbWorker{"test-db"};
  std::filesystem::path dir = freshDir();
  FakeServer server{loop.executor()};
  testing::LogRecorder log;
  // Starts online. The outboxes read it through report.reader(), so report(false) changes how the
  // next sale or action is handled without rebuilding them. It also outlives stop() and start().
  OnlineReport report{true};
  // Declared in order of dependence: the store is built on the database, the outboxes on the
  // store. Destruction runs backwards, as stop() does.
  std::unique_ptr<OfflineDb> db;
  std::unique_ptr<FaultyStore> store;
  std::unique_ptr<SaleOutbox> sales;
  std::unique_ptr<StockActionOutbox> actions;
  std::unique_ptr<ShiftJournal> journal;
  // One counter numbers sales, refunds and expenses, and start() leaves it alone. After a restart
  // the next sale gets a new id instead of repeating one already in the file.
  int saleCount = 0;

  void SetUp() override { start(); }
  void TearDown() override {
    // The database has to be closed before its directory is removed.
    stop();
    std::filesystem::remove_all(dir);
  }
  // Opens the same file each time, so a call after stop() finds what was written before. Signing
  // in the same cashier then carries on the open shift, while the server and the connection state
  // stay as they were.
  void start() {
    db = std::make_unique<OfflineDb>(dir / kOfflineDbFileName, dbWorker.executor());
    store = std::make_unique<FaultyStore>(*db);
    auto deps = [&] { return OutboxDeps{*store, server.api(), report.reader(), log.fn()}; };
    sales = std::make_unique<SaleOutbox>(deps());
    actions = std::make_unique<StockActionOutbox>(deps());
    journal = std::make_unique<ShiftJournal>(*db, loop.executor(), log.fn());
    loop.run(journal->begin("cajero"));
  }
  // Users go before what they use: the outboxes refer to the store, and the store and journal to
  // the database.
  void stop() {
    journal.reset();
    actions.reset();
    sales.reset();
    store.reset();
    db.reset();
  }

  // A sale of `total` confirmed now, delivered or queued as the connection allows.
  void sell(const std::string& method, double total, std::optional<pos::PaymentBreakdown> breakdown = std::nullopt) {
    pos::SalePayload p;
    p.clientSaleId = "s" + std::to_string(++saleCount);
    p.branchId = "b1";
    p.paymentMethod = method;
    // The payload carries a breakdown for this method only. The journal entry below receives
    // breakdown and total whatever the method, and it is the only place where the total goes.
    if (method == pos::method::kOther) p.paymentBreakdown = breakdown;
    p.items = {{"p1", 1, std::nullopt}};
    p.createdAt = isoNow();
    loop.run(sales->submitSale(p, pos::shiftSaleEntry(p.clientSaleId, method, breakdown, total)));
  }
  void refund(const char* kind, double amount, const std::string& method) {
    // Written straight to the journal, with no server call. The kind plus the running number keeps
    // keys apart even for two refunds of one kind.
    loop.run(journal->record(pos::shiftRefundEntry(kind, kind + std::to_string(++saleCount), 1, amount, method, std::nullopt)));
  }
  void expense(std::int64_t amount) {
    pos::ShiftEntry e;
    e.key = "expense:" + std::to_string(++saleCount);
    e.kind = pos::shift_kind::kExpense;
    // Both figures are positive; the summary subtracts them because of the kind. 10000 + 5000 -
    // 1500 gives the 13500 expected below.
    e.amount = e.cash = amount;
    loop.run(journal->record(e));
  }
  // Reads the entries back from the database on each call, so the figure rests on what was stored.
  std::int64_t expected() {
    auto shift = loop.run(journal->load());
    return pos::expectedCash(pos::summarizeShift(shift.entries), kFloat);
  }
};

TEST_F(ShiftCash, ExpectedCashFollowsWhatTheTillDid) {
  // The parts add up to the 8000 sold, but only the 3000 in cash reaches the drawer: 10000 + 3000
  // = 13000.
  pos::PaymentBreakdown mixed;
  mixed.efectivo = 3000;
  mixed.debito = 5000;
  struct Case {
    const char* name;
    std::function<void(ShiftCash&)> steps;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"cash sale", [](ShiftCash& t) { t.sell("efectivo", 5000); }, 15000},
      {"mixed payment: its cash part", [&](ShiftCash& t) { t.sell("otro", 8000, mixed); }, 13000},
      {"card and transfer only", [](ShiftCash& t) { t.sell("debito", 7000); t.sell("credito", 2000); t.sell("transferencia", 900); },
       10000},
      {"a cash sale returned in part",
       [](ShiftCash& t) {
         t.sell("efectivo", 5000);
         t.refund(pos::shift_kind::kReturn, 2000, "efectivo");
       },
       13000},
      {"a cash sale voided, and a card sale voided",
       [](ShiftCash& t) {
         t.sell("efectivo", 5000);
         t.refund(pos::shift_kind::kVoid, 5000, "efectivo");
         // The card sale and its void both leave the cash alone, and the cash pair cancels out, so
         // the float remains.
         t.sell("debito", 4000);
         t.refund(pos::shift_kind::kVoid, 4000, "debito");
       },
       10000},
      {"a cash expense",
       [](ShiftCash& t) {
         t.sell("efectivo", 5000);
         t.expense(1500);
       },
       13500},
      {"a sale queued offline and delivered later counts once",
       [](ShiftCash& t) {
         t.report.report(false);
         t.sell("efectivo", 4000);
         t.report.report(true);
         // The entry was written when the sale was queued. If delivery added another, the result
         // would be 18000 instead of 14000.
         EXPECT_EQ(t.loop.run(t.sales->syncPendingSales()).synced, 1);
       },
       14000},
      {"a till restarted mid-shift keeps the shift",
       [](ShiftCash& t) {
         t.sell("efectivo", 3000);
         t.stop();
         t.start();
         t.sell("efectivo", 2000);
       },
       15000},
  };
  for (const auto& c : cases) {
    // All rows share one database. Without ending the shift, begin() would continue the previous
    // row's shift and its entries would count again.
    loop.run(db->endShift(Json::object()));
    loop.run(journal->begin("cajero"));
    c.steps(*this);
    EXPECT_EQ(expected(), c.expected) << c.name;
  }
}

TEST_F(ShiftCash, AQueuedSaleIsInTheShiftWithItsProvisionalNumber) {
  report.report(false);
  sell("efectivo", 4000);
  auto shift = loop.run(journal->load());
  ASSERT_EQ(shift.entries.size(), 1u);
  // The exact number can be expected because each test starts on a new database file and this is
  // its first queued sale.
  EXPECT_EQ(shift.entries[0].ticketNumber, 9000001);
  EXPECT_TRUE(shift.entries[0].provisional);
  EXPECT_EQ(shift.entries[0].cash, 4000);
}

TEST_F(ShiftCash, OwnConsumptionIsCountedWithoutTouchingTheCash) {
  auto action = makeConsumptionAction("b1", {{"p1", 2}, {"p2", 1}}, "Consumo propio");
  loop.run(actions->submitStockAction(action));
  // The first action goes out online and the second is queued, and both must count: 2 actions, and
  // 2 + 1 + 1 = 4 units.
  report.report(false);
  loop.run(actions->submitStockAction(makeConsumptionAction("b1", {{"p1", 1}}, "")));
  auto figures = pos::summarizeShift(loop.run(journal->load()).entries);
  EXPECT_EQ(figures.consumptions, 2);
  EXPECT_EQ(figures.consumptionUnits, 4);
  EXPECT_EQ(pos::expectedCash(figures, kFloat), kFloat);
}

// Who is at the till decides whose shift it is; a closed shift hands its
// float to the next one as the figure to start from.
TEST_F(ShiftCash, ShiftsFollowTheCashierAndHandOnTheFloat) {
  sell("efectivo", 1000);
  loop.run(journal->setOpeningFloat(25000));
  loop.run(journal->begin("cajero"));  // the same cashier signs in again
  auto same = loop.run(journal->load());
  EXPECT_EQ(same.entries.size(), 1u);
  EXPECT_EQ(same.openingFloat, 25000);

  loop.run(journal->begin("otra"));  // someone else: a new shift
  auto other = loop.run(journal->load());
  EXPECT_TRUE(other.entries.empty());
  // The new shift has no float of its own yet. The 25000 is offered only as the last one, although
  // the earlier shift was replaced without a call to end().
  EXPECT_EQ(other.openingFloat, std::nullopt);
  EXPECT_EQ(other.lastOpeningFloat, 25000);

  loop.run(journal->end(18000, 18000));
  loop.run(journal->begin("otra"));  // after "Cerrar turno" the same cashier starts afresh
  auto next = loop.run(journal->load());
  EXPECT_TRUE(next.entries.empty());
  EXPECT_EQ(next.lastOpeningFloat, 18000);
}

TEST_F(ShiftCash, ShiftsAndEntriesAreDeletedAfterThirtyDays) {
  constexpr auto kDay = std::chrono::hours(24);
  sell("efectivo", 1000);
  loop.run(journal->end(5000, std::nullopt));
  // Virtual time stands in for the days. The closed shift is 29 days old here and 31 after the
  // next jump, when the second sale is only 2 days old and stays. Another 29 days make that sale
  // 31 days old, and it goes although its shift was never ended.
  Clock::advanceVirtual(29 * kDay);
  loop.run(journal->begin("cajero"));
  EXPECT_EQ(loop.run(journal->load()).lastOpeningFloat, 5000);
  sell("efectivo", 2000);
  Clock::advanceVirtual(2 * kDay);
  loop.run(journal->begin("cajero"));
  auto shift = loop.run(journal->load());
  EXPECT_EQ(shift.lastOpeningFloat, std::nullopt) << "the shift closed 31 days ago is gone";
  EXPECT_EQ(shift.entries.size(), 1u);
  Clock::advanceVirtual(29 * kDay);
  loop.run(journal->begin("cajero"));
  EXPECT_TRUE(loop.run(journal->load()).entries.empty()) << "an entry 31 days old is gone, open shift or not";
}

TEST_F(ShiftCash, ClearingTheLocalDataKeepsTheShift) {
  sell("efectivo", 1000);
  loop.run(db->clearLocalDatabase());
  // The sale's 1000 must still be in the journal after the clearing; a lost entry would give the
  // bare float.
  EXPECT_EQ(expected(), kFloat + 1000);
}

}  // namespace
}  // namespace tallix::offline
