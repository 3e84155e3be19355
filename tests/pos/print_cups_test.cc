// A sale receipt laid out and printed through the shell's command into a real
// CUPS raw queue (scripts/test-services/cups.sh) lands as the exact bytes.
#include <gtest/gtest.h>

#include "core/diagnostic_log.h"
#include "core/preferences.h"
#include "platform/linux/cups_printer_system.h"
#include "platform/service_env.h"
#include "pos/receipt_layout.h"
#include "pos/receipt_printer.h"
#include "runtime/http_client.h"
#include "shell/native_commands.h"
#include "support/cups_queue.h"
#include "support/test_loop.h"

namespace tallix::pos {
namespace {

using testing::NoOpener;
using testing::NoVault;

TEST(ReceiptOnCups, ASaleLandsAsTheExactBytes) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");
  const std::string out = std::getenv("TALLIX_TEST_CUPS_OUT");
  std::ofstream(out, std::ios::trunc).close();

  testing::TestLoop loop;
  Worker dbWorker{"db"};
  Worker nativeWorker{"native"};
  auto prefs = core::Preferences::open("", dbWorker.executor());
  core::DiagnosticLog log{core::DiagnosticLog::Deps{*prefs, true, nullptr, nullptr, nullptr}};
  platform::CupsPrinterSystem printers;
  NoVault vault;
  NoOpener opener;
  HttpClient http;
  shell::NativeCommands native(shell::NativeCommandDeps{
      nativeWorker.executor(), printers, vault, [] { return std::filesystem::path("/nonexistent"); }, opener, http, nullptr});
  ReceiptPrinter printer({[&](std::string text, std::optional<std::string> name) {
                            return native.printTicketText(std::move(text), std::move(name));
                          },
                          true, *prefs, log});

  TicketRequest r;
  r.ticketNumber = 4521;
  r.dateMs = 1736078700000;
  r.items = {{"Café Molido 250g", 2, 3990, 7980}, {"Palta Hass granel", 0.455, 5990, 2725}, {"Recargo crédito", 1, 300, 300}};
  r.total = 11005;
  r.branchName = "Ñuñoa";
  r.registerName = "Caja 2";
  r.sellerName = "José Muñoz";
  r.paymentMethod = "Crédito";
  r.receiptInfo = ReceiptInfo{"Almacén Doña Inés", "", "76.543.210-K", "Irarrázaval 3100", 80, 300, Json()};
  const auto ticket = buildTicketData(r);
  const std::string text = layoutReceipt(ticket);

  EXPECT_TRUE(loop.run(printer.printReceiptText(text)));

  const std::string expected = text + "\n\n" + std::string("\x1D\x56\x00", 3);
  EXPECT_EQ(testing::bytesOnceWritten(out, expected.size()), expected);
  EXPECT_NE(text.find("ALMACÉN DOÑA INÉS"), std::string::npos);
  ASSERT_FALSE(log.entries().empty());
  EXPECT_EQ(log.entries().back().message, "Boleta enviada a impresora predeterminada");
}

}  // namespace
}  // namespace tallix::pos
