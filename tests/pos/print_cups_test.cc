// A sale receipt laid out and printed through the shell's command into a real
// CUPS raw queue (scripts/test-services/cups.sh) lands as the exact bytes.
#include <gtest/gtest.h>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "platform/service_env.h"
#include "domain/receipt_layout.h"
#include "support/native_print_fixture.h"
#include "support/test_loop.h"

namespace tallix::pos {
namespace {

TEST(ReceiptOnCups, ASaleLandsAsTheExactBytes) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");

  testing::TestLoop loop;
  Worker dbWorker{"db"};
  auto prefs = core::Preferences::open("", dbWorker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, true, nullptr, nullptr, nullptr}};
  testing::NativePrint print(*prefs, log);

  TicketRequest r;
  r.ticketNumber = 4521;
  r.dateMs = 1736078700000;
  // The weighed line is 0.455 * 5990 = 2725.45, kept as 2725. With 7980 and the surcharge line of
  // 300 that makes the total of 11005.
  r.items = {{"Café Molido 250g", 2, 3990, 7980}, {"Palta Hass granel", 0.455, 5990, 2725}, {"Recargo crédito", 1, 300, 300}};
  r.total = 11005;
  r.branchName = "Ñuñoa";
  r.registerName = "Caja 2";
  r.sellerName = "José Muñoz";
  r.paymentMethod = "Crédito";
  r.receiptInfo = ReceiptInfo{"Almacén Doña Inés", "", "76.543.210-K", "Irarrázaval 3100", 80, 300, Json()};
  const auto ticket = buildTicketData(r);
  const std::string text = layoutReceipt(ticket);

  EXPECT_TRUE(loop.run(print.printer.printReceiptText(text)));

  // The expected bytes are built from the same text that was printed, so this compares the
  // transport, accented letters included, and not the layout.
  EXPECT_EQ(print.queued(text), testing::receiptJob(text));
  // Ties the layout itself to a fixed result: the shop name is upper-cased, including its
  // multi-byte accented letters.
  EXPECT_NE(text.find("ALMACÉN DOÑA INÉS"), std::string::npos);
  // Stops the test on an empty log, since calling back() on an empty container is undefined.
  ASSERT_FALSE(log.entries().empty());
  EXPECT_EQ(log.entries().back().message, "Boleta enviada a impresora predeterminada");
}

}  // namespace
}  // namespace tallix::pos
