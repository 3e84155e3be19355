// "Reimprimir boleta" inside the shell: the copy goes through the receipt
// printer and the shell's native command into the private CUPS raw queue
// (scripts/test-services/cups.sh), and the queue gets exactly the copy's bytes:
// only what can still be returned, dated with the sale, marked as a copy.
#include "backoffice/backoffice_fixture.h"
#include "backoffice/returns_presenter.h"
#include "offline/sales_changed.h"
#include "platform/service_env.h"
#include "domain/receipt_layout.h"
#include "support/native_print_fixture.h"

namespace tallix::backoffice {
namespace {

using testing::BackofficeScreenTest;

class ReturnsCopyOnCups : public BackofficeScreenTest {};

TEST_F(ReturnsCopyOnCups, TheQueueGetsExactlyTheCopysReceipt) {
  TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS");

  core::DesktopSession session = signIn("cajero");
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 5}}, {{"productId", "prod-003"}, {"quantity", 2}}}),
                   "debito");
  auto returned = server.post(
      "/api/returns",
      {{"saleId", sale["id"]}, {"items", Json::array({{{"productId", "prod-001"}, {"quantity", 2}}})}}, token);
  ASSERT_EQ(returned.status, 201) << returned.body;
  // The copy is printed a day later: it carries the sale's time, not the printing's.
  loop.advance(std::chrono::hours(24), std::chrono::minutes(1));

  tallix::testing::NativePrint print(*prefs, log);
  pos::ReceiptInfo info{"Minimarket Don Pepe", "", "76.123.456-7", "Av. Providencia 1234", 58, 0, Json()};
  offline::SalesChanged salesChanged;
  int dialogs = 0;
  bridge.setEventSink([&](std::string message) {
    if (Json::parse(message).value("event", "") == "returnsPrint") ++dialogs;
  });
  ReturnsPresenter screen(ReturnsPresenterDeps{
      bridge, loop.executor(), session, apiCall(), report, salesChanged, [info] { return info; },
      [&](std::string text) { return print.printer.printReceiptText(std::move(text)); }, true});
  screen.setActive(true);
  loop.settle();
  screen.select(sale["id"]);
  screen.reprint();
  ASSERT_TRUE(loop.runUntil([&] { return !screen.ticketToPrint().has_value(); })) << "the job ends";

  // What the copy must hold, written out here rather than taken from the screen.
  std::int64_t soldAt = 0;
  ASSERT_TRUE(parseIsoUtc(sale["createdAt"], soldAt));
  pos::TicketRequest copy;
  copy.ticketNumber = sale["ticketNumber"].get<double>();
  copy.dateMs = soldAt;
  copy.items = {{"Bebida Cola 1,5 L", 3, 1890, 5670}, {"Agua mineral sin gas 1,6 L", 2, 990, 1980}};
  copy.total = 7650;
  copy.branchName = "Sucursal Centro";
  copy.registerName = "Caja 1";
  copy.sellerName = session.userFullName;
  copy.paymentMethod = "debito";
  copy.receiptInfo = info;
  copy.reprint = true;
  const std::string text = pos::layoutReceipt(pos::buildTicketData(copy));
  ASSERT_NE(text.find("(COPIA)"), std::string::npos);
  EXPECT_EQ(print.queued(text), tallix::testing::receiptJob(text));
  EXPECT_EQ(dialogs, 0) << "inside the shell no print dialog opens";
}

}  // namespace
}  // namespace tallix::backoffice
