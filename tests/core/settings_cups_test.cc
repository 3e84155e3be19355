// "Ver impresoras" and "Imprimir prueba" through the shell's commands into a
// real CUPS raw queue (scripts/test-services/cups.sh): the queue is listed and
// the test receipt lands as the exact bytes.
#include <algorithm>

#include <gtest/gtest.h>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "core/settings_presenter.h"
#include "platform/service_env.h"
#include "domain/receipt_layout.h"
#include "support/native_print_fixture.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

TEST(SettingsOnCups, ListsTheQueueAndPrintsTheTestReceiptAsTheExactBytes) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");

  tallix::testing::TestLoop loop;
  Worker dbWorker{"db"};
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
  auto prefs = Preferences::open("", dbWorker.executor());
  DiagnosticLog log{DiagnosticLog::Deps{*prefs, true, nullptr, nullptr, nullptr}};
  tallix::testing::NativePrint print(*prefs, log);
  DesktopSession session{"b1", "Ñuñoa", "Almacén Doña Inés", "José Muñoz", "user", false, "jose", {}};
  pos::ReceiptInfo info{"Almacén Doña Inés", "", "76.543.210-K", "Irarrázaval 3100", 58, 0, Json()};

  SettingsDeps d{loop.executor(), bridge, *prefs, log, true, "0.1.31"};
  d.session = [&]() -> const DesktopSession& { return session; };
  d.receiptInfo = [&]() -> const pos::ReceiptInfo& { return info; };
  d.setReceiptWidth = [&](int w) { info.receiptWidth = w; };
  d.listPrinters = [&] { return print.native.listPrinters(); };
  d.printReceiptText = [&](std::string text) { return print.printer.printReceiptText(std::move(text)); };
  SettingsPresenter s(std::move(d));

  loop.run(s.listPrinters());
  auto listed = s.view()["printers"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "TallixTest"), listed.end());
  // The refusing queue is also installed, so nothing is chosen for the user.
  EXPECT_EQ(prefs->printerName(), std::nullopt);

  s.setReceiptWidth(80);
  loop.run(s.printTest());
  EXPECT_EQ(s.view()["info"], "Boleta de prueba enviada a la impresora.");
  const std::string text = pos::layoutReceipt(s.testTicket());
  EXPECT_NE(text.find("Prueba Tallix POS"), std::string::npos);
  EXPECT_EQ(print.queued(text), tallix::testing::receiptJob(text));
}

}  // namespace
}  // namespace tallix::core
