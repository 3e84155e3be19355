// Confirming sales on the sale screen against the real devserver: what the
// server holds, what the till keeps and what it prints.
#include "offline/sync_devserver.h"

#include "offline/connectivity.h"
#include "offline/sales_changed.h"
#include "domain/receipt_layout.h"
#include "pos/sale_presenter.h"

namespace tallix::pos::testing {
namespace {

using namespace std::chrono_literals;
using offline::testing::DevServerSync;

// Joins a real SalePresenter to the devserver-backed store, outboxes and services of the base
// fixture. Receipts go into printed and sale bodies into posted, so a test can compare what was
// sent, what the server registered and what the till kept.
class SaleConfirmation : public DevServerSync {
 protected:
  SaleConfirmation() : DevServerSync({"--no-realtime"}) {}

  bridge::CommandTable table;
  // The owner is declared before the reference that is bound to it, since members are initialised
  // in order of declaration.
  std::unique_ptr<bridge::Bridge> bridgeOwner = std::make_unique<bridge::Bridge>(loop.executor(), table);
  bridge::Bridge& bridge = *bridgeOwner;
  offline::OnlineReport report{true};
  std::unique_ptr<offline::Connectivity> connectivity;
  offline::SalesChanged salesChanged;
  int salesChangedCount = 0;
  offline::Subscription salesChangedSub;
  std::vector<Json> posted;  // every sale body sent, in order
  ReceiptInfo receiptInfo;
  std::vector<std::string> printed;
  core::DesktopSession session{"br-centro", "Sucursal Centro", "Minimarket Don Pepe", "Felipe González", "user", false,
                               "cajero", {}};
  std::unique_ptr<SalePresenter> screen;

  // Replaces the sale outbox with one whose postSale notes each body before passing it on. The
  // screen receives this outbox in open(), so every sale it sends, a refused one included, shows
  // up in posted.
  void SetUp() override {
    DevServerSync::SetUp();
    connectivity = std::make_unique<offline::Connectivity>(loop.executor(), report);
    salesChangedSub = salesChanged.listen([this] { ++salesChangedCount; });
    auto api = offline::makeSyncApi(services->api());
    // The real function is copied out first; a wrapper that read api.postSale instead would end up
    // calling itself.
    auto post = api.postSale;
    api.postSale = [this, post](Json sale) -> Task<offline::PostSaleResult> {
      posted.push_back(sale);
      auto task = post(std::move(sale));
      co_return co_await std::move(task);
    };
    sales = std::make_unique<offline::SaleOutbox>(offline::OutboxDeps{*store, api, [this] { return online; }, log.fn()});
  }
  // The screen goes before the loop settles, so work still in flight finishes without it while the
  // fixture members it refers to are alive.
  void TearDown() override {
    screen.reset();
    loop.settle();
  }

  // Builds a screen over the same store and services and returns once its opening work is done. A
  // second call acts as a restart of the till: the earlier presenter is destroyed, so references
  // to it must no longer be used, while everything stored remains.
  SalePresenter& open() {
    auto& api = services->api();
    screen = std::make_unique<SalePresenter>(SalePresenterDeps{
        bridge,
        loop.executor(),
        session,
        services->prefs(),
        services->log(),
        [&api](std::string path, core::ApiOptions options) { return api.apiRequest(std::move(path), std::move(options)); },
        [this] { return services->deviceId(); },
        *store,
        *sales,
        *actions,
        [this] { return online; },
        *connectivity,
        salesChanged,
        offline::liveStockDeps(loop.executor(), api, [this] { return online; }, {}),
        [this] { return receiptInfo; },
        [this](ReceiptInfo info) { receiptInfo = std::move(info); },
        [this](std::string text) -> Task<bool> {
          printed.push_back(std::move(text));
          co_return true;
        },
        true,
        {},
        {},
        {}});
    drive(screen->opened());
    return *screen;
  }

  // Two things have to change together: the flag, which the outbox and the screen ask on demand,
  // and the report, which tells Connectivity about the change. The 200 ms of virtual time let that
  // news reach the screen.
  void goOffline() {
    online = false;
    report.report(false);
    loop.advance(200ms);
  }
  // The longer wait covers the reaction to the reconnect as well, so queued sales have had their
  // chance to be sent when this returns.
  void goOnline() {
    online = true;
    report.report(true);
    drive(sleepFor(900ms));
    loop.settle();
  }

  // Looks in the catalog the screen holds at this moment, so call it again after a sale to see the
  // new stock. The tests copy the figure they compare with instead of keeping the reference.
  const CatalogProduct& find(const std::string& id) {
    for (const auto& p : screen->catalog().products())
      if (p.id == id) return p;
    throw std::runtime_error("no product " + id);
  }
  void confirm(ConfirmRequest r = {}) { drive(screen->confirmSale(std::move(r))); }
  offline::OfflineDb& db() { return services->offlineDb(); }
  using DevServerSync::drive;
  // Turns a task without a result into one that yields true, the form handed to the base fixture's
  // drive. The task is taken by value, so it lives in this coroutine's frame until it has
  // finished.
  static Task<bool> done(Task<void> t) {
    co_await std::move(t);
    co_return true;
  }
  void drive(Task<void> t) { DevServerSync::drive(done(std::move(t))); }
  // Empty when nothing was sent or the last body has no such field, so callers check the size of
  // posted as well.
  std::string lastClientSaleId() { return posted.empty() ? "" : posted.back().value("clientSaleId", ""); }
};

// Follows one online sale through every place that must agree on it: the server's stock, the
// catalog on screen, its stored copy, the draft, the event for other views and the last receipt.
TEST_F(SaleConfirmation, SentOnlineOnceWithStockDraftAndReceiptFollowing) {
  auto& s = open();
  EXPECT_EQ(s.state().registerName, "Caja 1");
  EXPECT_EQ(receiptInfo.creditSurcharge, 300) << "the server's receipt information replaced the frame's";
  double before = find("prod-001").stockInBranch;
  s.addToCart(find("prod-001"));
  s.addToCart(find("prod-001"));
  // The draft is saved with a delay. Advancing past it proves that a draft existed, without which
  // its absence after the sale would show nothing.
  loop.advance(400ms);
  loop.settle();
  ASSERT_TRUE(loop.run(db().loadDraft("br-centro")));

  confirm();
  ASSERT_EQ(posted.size(), 1u);
  const auto id = lastClientSaleId();
  EXPECT_EQ(registeredTimes(id), 1);
  EXPECT_EQ(posted[0]["registerId"], "reg-centro-1");
  EXPECT_EQ(server.stockOf("br-centro", "prod-001"), before - 2);
  EXPECT_EQ(find("prod-001").stockInBranch, before - 2);
  // The stored catalog has to be lowered too; otherwise a start without a connection would show
  // the two sold units again.
  auto copy = loop.run(db().loadBranchCatalog("br-centro"));
  ASSERT_TRUE(copy);
  for (const auto& p : (*copy)["products"]) {
    if (p["id"] == "prod-001") {
      EXPECT_EQ(p["stockInBranch"].get<double>(), before - 2);
    }
  }
  EXPECT_FALSE(loop.run(db().loadDraft("br-centro")));
  EXPECT_TRUE(s.state().cart.empty());
  EXPECT_EQ(salesChangedCount, 1);
  ASSERT_TRUE(s.state().lastTicket);
  // The last receipt may still be on its way to the database when confirm() returns, so the loop
  // settles before it is read back.
  loop.settle();
  auto last = loop.run(db().loadLastTicket("br-centro"));
  ASSERT_TRUE(last);
  const auto number = s.state().lastTicket->ticketNumber;
  EXPECT_EQ((*last)["ticket"]["ticketNumber"], number);
  EXPECT_FALSE(s.state().lastTicket->provisional.value_or(false));
  EXPECT_TRUE(s.viewState()["reprint"].get<bool>());

  auto& again = open();  // the next start of the screen offers the same receipt again
  ASSERT_TRUE(again.state().lastTicket);
  EXPECT_EQ(again.state().lastTicket->ticketNumber, number);
  // Reopening restores the receipt from the database and must not log the sale a second time.
  EXPECT_EQ(log.count("sale", "online: #"), 1);
}

// Two sales are queued without a connection and then delivered. Their receipts are numbered above
// 9000000, the first 9000001 and the second 9000002, and carry a mark that they are not
// synchronised yet.
TEST_F(SaleConfirmation, OfflineSalesGetProvisionalNumbersAndAreDeliveredOnceOnReturn) {
  auto& s = open();
  goOffline();
  for (int n = 1; n <= 2; ++n) {
    s.addToCart(find("prod-003"));
    confirm();
    ASSERT_EQ(printed.size(), static_cast<size_t>(n));
    EXPECT_NE(printed.back().find("Folio: " + std::to_string(9000000 + n)), std::string::npos) << printed.back();
    EXPECT_NE(printed.back().find("** Pendiente sync **"), std::string::npos);
  }
  EXPECT_TRUE(posted.empty()) << "queued without trying the server";
  auto view = s.viewState();
  EXPECT_EQ(view["header"]["offline"], true);
  EXPECT_EQ(view["header"]["pending"], "2 pend.");

  goOnline();  // the reconnect runs the screen's sync
  // A second sync straight after the automatic one: posted must still hold two bodies, and the
  // server must have registered each clientSaleId once.
  drive(s.syncFromSaleScreen());
  ASSERT_EQ(posted.size(), 2u);
  for (const auto& p : posted) EXPECT_EQ(registeredTimes(p["clientSaleId"]), 1);
  EXPECT_EQ(s.viewState()["header"]["pending"], "");
  EXPECT_TRUE(loop.run(store->listPendingSales()).empty());
}

// A sale refused with a 400 is final for its id: it is not queued, and the cart and the received
// amount stay for the cashier to correct. The next attempt gets a new clientSaleId.
TEST_F(SaleConfirmation, RefusedSaleKeepsTheCartAndTheNextTryIsANewSale) {
  auto& s = open();
  s.addToCart(find("prod-005"));
  s.setReceivedText("5.000");
  // The fault is used up after one request, so the second confirm reaches the server's normal
  // handling.
  server.addFault({{"method", "POST"}, {"path", "/api/sales"}, {"status", 400},
                   {"body", R"({"error":"Producto sin precio"})"}, {"count", 1}});
  confirm();
  EXPECT_EQ(s.state().message, "Producto sin precio");
  EXPECT_EQ(s.state().cart.size(), 1u);
  EXPECT_EQ(s.state().receivedText, "5.000");
  EXPECT_FALSE(s.state().saving);
  const auto first = lastClientSaleId();
  confirm();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_NE(lastClientSaleId(), first);
  EXPECT_EQ(registeredTimes(first), 0);
  EXPECT_EQ(registeredTimes(lastClientSaleId()), 1);
  EXPECT_TRUE(loop.run(store->listPendingSales()).empty());
}

// F1 prints and F2 does not, whatever the toggle says; F3 follows the toggle. The toggle is set
// against F1 and F2 in their cases, so a key that merely obeyed it would fail.
TEST_F(SaleConfirmation, FunctionKeysDecideThePrinting) {
  struct Case {
    std::string key;
    bool toggle;
    size_t printed;
  };
  auto& s = open();
  for (const Case& c : {Case{"F2", true, 0}, Case{"F1", false, 1}, Case{"F3", false, 0}, Case{"F3", true, 1}}) {
    SCOPED_TRACE(c.key);
    printed.clear();
    s.setPrintOnConfirm(c.toggle);
    s.addToCart(find("prod-003"));
    s.key(c.key);
    // key() hands back no task to wait for, so the loop is run for a moment until the confirmation
    // it started has ended.
    drive(sleepFor(1ms));
    loop.settle();
    EXPECT_TRUE(s.state().cart.empty());
    EXPECT_EQ(printed.size(), c.printed);
  }
  // The last case left the toggle on, and that choice is kept in the preferences.
  EXPECT_EQ(services->prefs().get("tallix_desktop_auto_print"), "1");
}

// The mixed method needs to know how the total is divided. Confirming without that opens the
// dialog in place of sending, and cancelling the dialog falls back to cash.
TEST_F(SaleConfirmation, OtherWithoutABreakdownOpensTheDialogAndSendsNothing) {
  auto& s = open();
  s.addToCart(find("prod-003"));
  s.setPaymentMethod("otro");
  s.cancelMixed();
  EXPECT_EQ(s.state().paymentMethod, "efectivo") << "cancelled without a breakdown";
  confirm(ConfirmRequest{"otro", false, std::nullopt, std::nullopt});
  EXPECT_TRUE(s.state().mixedOpen);
  EXPECT_TRUE(posted.empty());

  s.setMixedField("efectivo", "500");
  // Puts what is still missing into the other method: the total is 990 and 500 is in cash, so 490
  // goes to the transfer.
  s.fillMixedRest("transferencia");
  drive(s.confirmMixed());
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["paymentMethod"], "otro");
  EXPECT_EQ(posted[0]["paymentBreakdown"], (Json{{"efectivo", 500}, {"transferencia", 490}}));
  EXPECT_EQ(s.state().lastTicket->paymentMethod, "Mixto (Efectivo $500 + Transferencia $490)");
}

// There are two surcharges and they appear differently. The card surcharge of 100 per unit is part
// of the unit price on the receipt, while the credit surcharge is a single line of its own. The
// body sent holds only products and quantities and no surcharge at all.
TEST_F(SaleConfirmation, CreditSurchargesReachTheReceiptButNotThePayload) {
  auto& s = open();
  receiptInfo.creditSurcharge = 500;  // the frame's value changed since opening
  s.addToCart(find("prod-038"));      // Café instantáneo, card surcharge 100
  s.addToCart(find("prod-038"));
  s.setPaymentMethod("credito");
  auto view = s.viewState();
  // Two units at 5590, surcharge included, make 11180; the credit surcharge of 500 brings the
  // total to 11680. The 200 in the hint is 2 × 100.
  EXPECT_EQ(view["total"], "$11.680");
  EXPECT_EQ(view["totalHint"], "Incluye recargos débito/crédito $200 + crédito $500");
  confirm(ConfirmRequest{std::nullopt, false, std::nullopt, true});

  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["items"], (Json::array({Json{{"productId", "prod-038"}, {"quantity", 2}}})));
  // The first letter is left out so that the search finds the word both at the start of a field
  // name and inside one such as creditSurcharge.
  EXPECT_EQ(posted[0].dump().find("urcharge"), std::string::npos);
  ASSERT_TRUE(s.state().lastTicket);
  const auto& t = *s.state().lastTicket;
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[0], (TicketItem{"Café instantáneo 170 g", 2, 5590, 11180}));
  EXPECT_EQ(t.items[1], (TicketItem{"Recargo crédito", 1, 500, 500}));
  EXPECT_EQ(t.total, 11680);
  EXPECT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].find("Recargo crédito"), std::string::npos);
}

// With a connection, a missing register stops the sale and keeps the cart. Without one, the same
// cart is accepted and queued with no registerId field.
TEST_F(SaleConfirmation, WithoutARegisterOnlineIsRefusedAndOfflineQueuesWithoutOne) {
  // The token and the session must both name the other branch before open(), because the screen
  // looks for its register while opening.
  loop.run(services->tokens().saveToken(server.signIn("cajera", "br-nunoa")));
  session.branchId = "br-nunoa";
  session.branchName = "Sucursal Ñuñoa";
  auto& s = open();
  EXPECT_TRUE(s.state().noRegister);
  EXPECT_TRUE(s.viewState()["header"]["noRegister"].get<bool>());
  s.addToCart(find("prod-003"));
  confirm();
  EXPECT_EQ(s.state().message, "Sin caja asignada. Espera conexión o abre una caja en el panel web.");
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(s.state().cart.size(), 1u);

  goOffline();
  confirm();
  EXPECT_TRUE(s.state().cart.empty());
  auto queued = loop.run(store->listPendingSales());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(queued[0].contains("registerId"));
}

// Own consumption has no price to pay, so the view shows a dash for the total and no payment part.
// Stock still falls by one, and the entry is queued as a stock action, not as a sale.
TEST_F(SaleConfirmation, OwnConsumptionOfflineIsQueuedAndLogged) {
  auto& s = open();
  double before = find("prod-003").stockInBranch;
  goOffline();
  s.addToCart(find("prod-003"));
  s.toggleOwnConsumption();
  auto view = s.viewState();
  EXPECT_EQ(view["total"], "—");
  EXPECT_EQ(view["confirm"]["label"], "Confirmar consumo");
  EXPECT_TRUE(view["payment"].is_null());
  confirm();
  EXPECT_TRUE(s.state().cart.empty());
  EXPECT_FALSE(s.state().ownConsumption);
  EXPECT_EQ(find("prod-003").stockInBranch, before - 1);
  EXPECT_EQ(loop.run(store->countPendingActions()), 1);
  EXPECT_TRUE(printed.empty()) << "no receipt for a consumption";
  // This reads the service log given to the screen, not the recorder handed to the outbox.
  bool logged = false;
  for (const auto& e : services->log().entries())
    logged = logged || (e.level == "info" && e.category == "sale" && e.message == "offline-consumption: 1 ítem(s)");
  EXPECT_TRUE(logged);
  EXPECT_EQ(salesChangedCount, 1);
}

// The sale is confirmed with printing off, so the only printed text comes from the reprint. It
// must carry the copy mark next to the pending mark and still show the change from the received
// 10.000.
TEST_F(SaleConfirmation, ReprintOfAProvisionalReceiptIsACopy) {
  auto& s = open();
  s.setPrintOnConfirm(false);
  goOffline();
  s.addToCart(find("prod-003"));
  s.setReceivedText("10.000");
  confirm();
  EXPECT_TRUE(printed.empty());
  s.reprint();
  loop.settle();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].find("(COPIA)"), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("** Pendiente sync **"), std::string::npos);
  EXPECT_NE(printed[0].find("VUELTO"), std::string::npos);
  EXPECT_FALSE(s.state().lastTicket->reprint.value_or(false)) << "the kept ticket is not changed";
}

}  // namespace
}  // namespace tallix::pos::testing
