/*
 * Tests for sending receipt text to a printer and for the job that holds the ticket being printed.
 * ReceiptPrinter reads the printer name from the preferences, passes it with the text to a print
 * command and logs the outcome. PrintJob either hands its laid-out ticket to such a function or,
 * outside the shell, waits a moment and opens a print dialog. The fixture's command records its
 * calls and can be slow or fail, while TestLoop supplies virtual time, so overlapping jobs are
 * placed to the millisecond.
 */
#include <gtest/gtest.h>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "domain/receipt_layout.h"
#include "pos/receipt_printer.h"
#include "support/test_loop.h"

namespace tallix::pos {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

struct PrintTest : ::testing::Test {
  TestLoop loop;
  Worker worker{"db"};
  std::unique_ptr<core::Preferences> prefs = core::Preferences::open("", worker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, false, nullptr, nullptr, nullptr}};

  struct Call {
    std::string text;
    std::optional<std::string> printer;
  };
  std::vector<Call> calls;
  bool fail = false;
  Clock::duration printTakes = 0ms;

  // Records the call before it waits or throws, so calls counts attempts, failed ones included.
  // The lambda reads fail and printTakes when it runs, which lets a test change them after the
  // printer is built.
  PrintTicketText command() {
    return [this](std::string text, std::optional<std::string> printer) -> Task<void> {
      calls.push_back({text, printer});
      if (printTakes > 0ms) co_await sleepFor(printTakes);
      if (fail) throw std::runtime_error("Impresora no encontrada: X");
    };
  }
  std::vector<std::string> printLog() {
    std::vector<std::string> out;
    for (const auto& e : log.entries())
      if (e.category == "print") out.push_back(e.level + " " + e.message);
    return out;
  }
  // Only the number varies. With the date and items fixed, two tickets of the same number lay out
  // to the same text, so a test can rebuild the expected receipt instead of keeping it.
  static TicketData ticket(double number) {
    TicketRequest r;
    r.ticketNumber = number;
    r.dateMs = 1736078700000;
    r.items = {{"Pan", 1, 500, 500}};
    r.total = 500;
    return buildTicketData(r);
  }
};

// The stored name is trimmed before use: blanks alone count as no name and select the default
// printer, and the outer spaces of the third case never reach the command. A throwing command
// comes back as false, not as an exception.
TEST_F(PrintTest, PrinterNameDefaultAndFailureAreLogged) {
  struct Case {
    std::optional<std::string> stored;
    bool fail;
    bool result;
    std::optional<std::string> sent;
    const char* logged;
  } cases[] = {
      {std::nullopt, false, true, std::nullopt, "info Boleta enviada a impresora predeterminada"},
      {"   ", false, true, std::nullopt, "info Boleta enviada a impresora predeterminada"},
      {"  Epson TM-T20 ", false, true, "Epson TM-T20", "info Boleta enviada a impresora «Epson TM-T20»"},
      {"Epson", true, false, "Epson", "error Error al imprimir"},
  };
  for (const auto& c : cases) {
    calls.clear();
    log.clearLogs();
    fail = c.fail;
    // The preferences outlive each round, so a case without a name has to remove the one left by
    // the case before.
    if (c.stored) prefs->set("tallix_printer_name", *c.stored);
    else prefs->remove("tallix_printer_name");
    ReceiptPrinter printer({command(), true, *prefs, log});
    EXPECT_EQ(loop.run(printer.printReceiptText("ticket")), c.result);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "ticket");
    EXPECT_EQ(calls[0].printer, c.sent);
    EXPECT_EQ(printLog(), std::vector<std::string>{c.logged});
  }
}

TEST_F(PrintTest, OutsideTheShellNothingIsSent) {
  ReceiptPrinter printer({command(), false, *prefs, log});
  EXPECT_FALSE(loop.run(printer.printReceiptText("ticket")));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(printLog().empty());
}

TEST_F(PrintTest, InTheShellAReplacedJobStillPrintsButOnlyTheLastClears) {
  printTakes = 1000ms;
  ReceiptPrinter printer({command(), true, *prefs, log});
  int changes = 0;
  PrintJob job({loop.executor(), [&](std::string t) { return printer.printReceiptText(std::move(t)); }, true, nullptr,
                [&] { ++changes; }});
  // The jobs overlap: the first prints from 0 to 1000 ms, the second from 500 to 1500 ms. The
  // checks at 1100 and 1600 ms fall just after each one ends.
  job.setTicket(ticket(1));
  EXPECT_EQ(job.printAreaText(), layoutReceipt(ticket(1)));
  loop.advance(500ms);
  job.setTicket(ticket(2));
  loop.advance(600ms);  // the first job ends: it clears nothing
  ASSERT_TRUE(job.ticket());
  EXPECT_EQ(job.ticket()->ticketNumber, 2);
  loop.advance(500ms);
  EXPECT_FALSE(job.ticket());
  EXPECT_EQ(job.printAreaText(), "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, layoutReceipt(ticket(1)));
  EXPECT_EQ(calls[1].text, layoutReceipt(ticket(2)));
  EXPECT_EQ(changes, 3);  // set, set, cleared

  fail = true;  // a failed print clears the ticket as well, without a retry
  job.setTicket(ticket(3));
  loop.advance(1100ms);
  EXPECT_FALSE(job.ticket());
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(PrintTest, OutsideTheShellTheViewPrintsAfter150ms) {
  std::vector<std::string> dialogs;
  PrintJob job({loop.executor(), nullptr, false, [&](const std::string& text) { dialogs.push_back(text); }, nullptr});
  job.setTicket(ticket(1));
  loop.advance(100ms);
  job.setTicket(ticket(2));  // replaced within the wait: the first never prints
  // This is 249 ms after the first ticket but 149 ms after the second, so an empty list shows that
  // the wait started again with the replacement.
  loop.advance(149ms);
  EXPECT_TRUE(dialogs.empty());
  job.afterPrint();  // too early: nothing is waiting for it
  EXPECT_TRUE(job.ticket());
  loop.advance(1ms);
  ASSERT_EQ(dialogs, std::vector<std::string>{layoutReceipt(ticket(2))});
  job.afterPrint();
  EXPECT_FALSE(job.ticket());

  job.setTicket(ticket(3));
  loop.advance(150ms);
  job.setTicket(ticket(4));  // the dialog of 3 is open; its afterprint no longer counts
  job.afterPrint();
  EXPECT_TRUE(job.ticket());
  loop.advance(150ms);
  // The dialogs are those of tickets 2, 3 and 4; ticket 1 never had one.
  EXPECT_EQ(dialogs.size(), 3u);
  job.afterPrint();
  EXPECT_FALSE(job.ticket());
}

TEST_F(PrintTest, AJobOutlivedByItsCommandTouchesNothing) {
  printTakes = 1000ms;
  ReceiptPrinter printer({command(), true, *prefs, log});
  int changes = 0;
  auto job = std::make_unique<PrintJob>(PrintJob::Deps{
      loop.executor(), [&](std::string t) { return printer.printReceiptText(std::move(t)); }, true, nullptr, [&] { ++changes; }});
  job->setTicket(ticket(1));
  loop.advance(10ms);
  // The command is still waiting inside its 1000 ms here, and its completion arrives after the job
  // has been destroyed.
  job.reset();
  loop.advance(2000ms);
  // The single change is the one from setTicket; a clearing after the reset would make it 2.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace tallix::pos
