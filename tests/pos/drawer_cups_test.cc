// The cash drawer's pulse as the printer receives it, through the shell's raw
// path into the private CUPS queue (scripts/test-services/cups.sh).
#include <gtest/gtest.h>

#include <fstream>

#include "domain/receipt_layout.h"
#include "platform/service_env.h"
#include "pos/cash_drawer.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "support/native_print_fixture.h"
#include "support/test_loop.h"

namespace tallix::pos {
namespace {

// ESC p, pin 2, 25 and 250 units of 2 ms: written out here, not taken from the code.
const std::string kPulse("\x1B\x70\x00\x19\xFA", 5);

// Later members hold references to earlier ones: the log to the preferences, the printer to both,
// the drawer to the loop as well. Declaration order is therefore construction order and must stay.
// The lambdas capture this, so an instance must not be copied or moved.
struct DrawerOnCups {
  testing::TestLoop loop;
  Worker dbWorker{"db"};
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open("", dbWorker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, true, nullptr, nullptr, nullptr}};
  testing::NativePrint print{*prefs, log};
  CashDrawer drawer{CashDrawer::Deps{loop.executor(),
                                     [this](std::optional<std::string> name) { return print.native.openCashDrawer(std::move(name)); },
                                     true, *prefs, log}};
  PrintJob job{PrintJob::Deps{loop.executor(), [this](std::string text) { return print.printer.printReceiptText(std::move(text)); },
                              true, nullptr, nullptr}};

  void emptyQueue() { std::ofstream(print.out, std::ios::trunc).close(); }
  std::string queued(size_t size) { return testing::bytesOnceWritten(print.out, size); }
};

// Four units at 250 make the total of 1000, and the 2000 received leaves change to give.
TicketData cashTicket() {
  TicketRequest r;
  r.ticketNumber = 77;
  r.dateMs = 1736078700000;
  r.items = {{"Pan amasado", 4, 250, 1000}};
  r.total = 1000;
  r.branchName = "Ñuñoa";
  r.paymentMethod = "efectivo";
  r.receivedAmount = 2000;
  return buildTicketData(r);
}

TEST(DrawerOnCups, ACashSaleReceiptJobStartsWithThePulse) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");
  DrawerOnCups f;
  f.prefs->setOpenDrawerOnCash(true);
  const auto ticket = cashTicket();
  // With a receipt to come, forSale does not send the pulse itself but returns its bytes. The job
  // puts them ahead of the text, so drawer and receipt travel as one print job.
  f.job.setTicket(ticket, f.drawer.forSale("efectivo", std::nullopt, true));
  // The job works on the loop's executor, so its work has to run before the queue's output is
  // compared.
  f.loop.settle();
  const std::string text = layoutReceipt(ticket);
  EXPECT_EQ(f.queued(kPulse.size() + testing::receiptJob(text).size()), kPulse + testing::receiptJob(text));
}

TEST(DrawerOnCups, WithoutAReceiptThePulseGoesOutAlone) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");
  DrawerOnCups f;
  f.prefs->setOpenDrawerOnCash(true);
  // The method alone, "otro", does not say that cash came in; the efectivo part of the breakdown
  // does.
  PaymentBreakdown mixed;
  mixed.efectivo = 500;
  mixed.debito = 500;
  // The empty result means there is no job to carry the pulse, and the drawer sends it through its
  // own callback.
  EXPECT_EQ(f.drawer.forSale("otro", mixed, false), "");
  f.loop.settle();
  EXPECT_EQ(f.queued(kPulse.size()), kPulse);
}

TEST(DrawerOnCups, OpenedByHandIsLoggedWithTheSeller) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");
  DrawerOnCups f;
  EXPECT_TRUE(f.loop.run(f.drawer.openByHand("José Muñoz")));
  EXPECT_EQ(f.queued(kPulse.size()), kPulse);
  // The entry may stand anywhere in the log, so all of it is scanned, and level and text must
  // match in the same entry.
  bool warned = false;
  for (const auto& e : f.log.entries())
    warned = warned || (e.level == "warn" && e.message == "Cajón abierto sin venta por José Muñoz");
  EXPECT_TRUE(warned);
}

// Which sales open the drawer: only with the setting on, only when cash comes in, only in the shell.
TEST(CashDrawer, OpensForCashOnly) {
  testing::TestLoop loop;
  Worker dbWorker{"db"};
  auto prefs = core::Preferences::open("", dbWorker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, true, nullptr, nullptr, nullptr}};
  int kicks = 0;
  // Counts the openings instead of reaching a printer, so this test runs without the CUPS service.
  KickDrawer kick = [&kicks](std::optional<std::string>) -> Task<void> {
    ++kicks;
    co_return;
  };
  // Cash of 100 in a sale of 1000 is enough to open the drawer; a breakdown without efectivo is
  // not.
  PaymentBreakdown cashPart, cardOnly;
  cashPart.efectivo = 100;
  cashPart.credito = 900;
  cardOnly.debito = 1000;
  struct Case {
    bool setting, shell;
    const char* method;
    std::optional<PaymentBreakdown> breakdown;
    bool pulse;
  };
  const Case cases[] = {
      {false, true, "efectivo", std::nullopt, false}, {true, true, "efectivo", std::nullopt, true},
      {true, true, "otro", cashPart, true},           {true, true, "otro", cardOnly, false},
      {true, true, "debito", std::nullopt, false},    {true, true, "transferencia", std::nullopt, false},
      {true, false, "efectivo", std::nullopt, false},
  };
  for (const auto& c : cases) {
    prefs->setOpenDrawerOnCash(c.setting);
    // The shell flag is fixed when the drawer is built, so each case needs its own, while the
    // setting is changed in the shared preferences.
    CashDrawer drawer{CashDrawer::Deps{loop.executor(), kick, c.shell, *prefs, log}};
    EXPECT_EQ(drawer.forSale(c.method, c.breakdown, true), c.pulse ? kPulse : "") << c.method;
    // Each case is asked twice: with a receipt the pulse is the return value, without one it is a
    // kick. Clearing the count here and settling before it is read makes it cover the second call.
    kicks = 0;
    EXPECT_EQ(drawer.forSale(c.method, c.breakdown, false), "");
    loop.settle();
    EXPECT_EQ(kicks, c.pulse ? 1 : 0) << c.method;
  }
}

}  // namespace
}  // namespace tallix::pos
