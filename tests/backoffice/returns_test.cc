// The returns screen on the virtual clock against the real devserver: the
// single-line dialog held to what is left, voided sales, the multi-line return,
// receipt copies, the search wait, and reloads only while the screen is shown.
#include <cstdlib>
#include <stdexcept>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/returns_presenter.h"
#include "services/answer_limits.h"
#include "offline/sales_changed.h"
#include "domain/receipt_layout.h"
#include "runtime/es_format.h"

namespace tallix::backoffice {
namespace {

using testing::BackofficeScreenTest;
using testing::outOfRangeTexts;
using namespace std::chrono_literals;

// Fixture for the returns screen, signed in as "cajero" before each test. The presenter gets
// callbacks that hold a pointer to the fixture, so a screen from open() must not outlive it; the
// tests keep it in a local variable, which is destroyed first.
class ReturnsScreen : public BackofficeScreenTest {
 protected:
  void SetUp() override { session = signIn("cajero"); }

  // Builds the presenter as it runs outside the shell: its print function reports failure and the
  // flag after it is false, so a copy has to go through the "returnsPrint" event. A test can pass
  // its own api to make chosen calls fail; without one, the fixture's normal call is used.
  std::unique_ptr<ReturnsPresenter> open(bool show = true, core::ApiCall api = nullptr) {
    pos::ReceiptInfo info;
    info.businessName = "Minimarket Don Pepe";
    info.receiptWidth = 80;
    auto screen = std::make_unique<ReturnsPresenter>(ReturnsPresenterDeps{
        bridge, loop.executor(), session, api ? std::move(api) : apiCall(), report, salesChanged, [info] { return info; },
        [](std::string) -> Task<bool> { co_return false; }, false,
        [this](pos::ShiftEntry e) { shiftEntries.push_back(std::move(e)); }});
    // Replaces the bridge's sink for the whole test and counts just the print event. The other
    // messages are dropped, so the tests read the screen through view() and state().
    bridge.setEventSink([this](std::string message) {
      Json m = Json::parse(message);
      if (m.value("event", "") == "returnsPrint") printDialogs++;
    });
    // Showing the screen starts its first load, and settling lets the answer arrive, so a test
    // that opens it this way begins with the list filled. Pass false to look at what happens
    // before or during that load.
    if (show) {
      screen->setActive(true);
      loop.settle();
    }
    return screen;
  }

  // Counts the list loads the screen itself has asked for. The "?" keeps voids out, as they go to
  // "/api/sales/<id>/void", and requests a test makes straight to the server are not counted.
  size_t listRequests() const { return sentTo("GET", "/api/sales?").size(); }

  Json view(const ReturnsPresenter& s) const { return s.view(); }

  // The line of the detail for a product name.
  Json detailLine(const ReturnsPresenter& s, const std::string& name) {
    // The view is held in a local because the loop walks a reference into it; looping over
    // s.view()["detail"]["lines"] directly would leave that reference pointing into a destroyed
    // temporary. Names match by their beginning, since the shown name goes on with " · " and the
    // product's code.
    const Json v = s.view();
    for (const auto& l : v["detail"]["lines"])
      if (l["name"].get<std::string>().rfind(name, 0) == 0) return l;
    return Json();
  }

  // Reads the sale from the server without going through the screen, so a check sees what was
  // really stored and the screen's request count stays as it was. An unknown id gives a null
  // value.
  Json serverSale(const std::string& id) {
    for (const auto& s : server.request("GET", "/api/sales?branchId=br-centro", "", token).json())
      if (s["id"] == id) return s;
    return Json();
  }

  // Plays another register: the return is stored on the server, and the screen learns of it only
  // at its next load. The ASSERT ends this helper alone, not the test that called it.
  void returnOnServer(const std::string& saleId, const std::string& productId, double quantity) {
    auto res = server.post("/api/returns", {{"saleId", saleId}, {"items", Json::array({{{"productId", productId}, {"quantity", quantity}}})}}, token);
    ASSERT_EQ(res.status, 201) << res.body;
  }

  core::DesktopSession session;
  // Stands for the signal that a sale was made on this machine. It lives in the fixture because
  // the presenter keeps listening to it for as long as the screen exists.
  offline::SalesChanged salesChanged;
  int printDialogs = 0;
  // What the screen reports to the shift, in the order it was reported.
  std::vector<pos::ShiftEntry> shiftEntries;
};

// The range starts 90 days before now on the Santiago clock, and both ends are written as UTC
// dates. In the first row 90 days before 28 February 23:00 is 30 November 23:00 local time, which
// is 02:00 on 1 December in UTC. The search is trimmed and percent-encoded, and one made of blanks
// adds no "q" at all.
TEST(ReturnsRules, TheListAsksForNinetyLocalDaysAsUtcDates) {
  const char* before = std::getenv("TZ");
  // Copied before setenv runs, because changing the variable may invalidate the pointer getenv
  // returned. After that the pointer only tells whether TZ was set.
  std::string saved = before ? before : "";
  setenv("TZ", "America/Santiago", 1);
  struct Row {
    const char* now;
    const char* search;
    const char* path;
  } rows[] = {
      // 23:00 on 28 February in Santiago is already 1 March in UTC.
      {"2026-03-01T02:00:00.000Z", "", "/api/sales?branchId=br-centro&from=2025-12-01&to=2026-03-01"},
      {"2026-07-15T15:00:00.000Z", "  pan amasado ", "/api/sales?branchId=br-centro&from=2026-04-16&to=2026-07-15&q=pan%20amasado"},
      {"2026-07-15T15:00:00.000Z", "   ", "/api/sales?branchId=br-centro&from=2026-04-16&to=2026-07-15"},
  };
  for (const auto& row : rows) {
    std::int64_t now = 0;
    ASSERT_TRUE(parseIsoUtc(row.now, now));
    EXPECT_EQ(recentSalesPath("br-centro", 90, row.search, now), row.path);
  }
  // An unset TZ is removed again rather than set to an empty text, which the C library treats as a
  // different setting.
  if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
}

// Follows one line through the dialog: 5 sold less 2 returned leaves 3, and that 3 must bound the
// label, the quick choices, "all" and what is finally sent.
TEST_F(ReturnsScreen, ALineSoldFiveWithTwoReturnedOffersThreeAndSendsAtMostThree) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 5}}, {{"productId", "prod-003"}, {"quantity", 1}}}));
  returnOnServer(sale["id"], "prod-001", 2);
  auto screen = open();
  screen->select(sale["id"]);
  Json line = detailLine(*screen, "Bebida Cola 1,5 L");
  EXPECT_EQ(line["name"], "Bebida Cola 1,5 L · 7800001200019");
  EXPECT_EQ(line["figures"], "$1.890 · 3/5");
  ASSERT_TRUE(line["canReturn"].get<bool>());

  screen->openReturn(line["id"]);
  Json d = view(*screen)["single"];
  EXPECT_EQ(d["maxLabel"], "Cantidad (máx. 3)");
  EXPECT_EQ(d["quantity"], "1");
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(d["choices"][n - 1]["disabled"].get<bool>(), n > 3) << n;
  // The presenter has to ignore the choice itself; that the view shows the button disabled is not
  // enough. The quantity therefore stays at the initial 1.
  screen->chooseReturnQuantity(5);  // a disabled choice
  EXPECT_EQ(view(*screen)["single"]["quantity"], "1");
  screen->chooseAllReturnable();
  EXPECT_EQ(view(*screen)["single"]["quantity"], "3");
  EXPECT_TRUE(view(*screen)["single"]["choices"][2]["chosen"].get<bool>());

  // A typed number has no button to disable. Typing 9 still sends 3, the most that is left, and
  // the server then holds 2 + 3 = 5 returned.
  screen->setReturnQuantity("9");
  loop.run(screen->confirmReturn());
  auto posted = sentTo("POST", "/api/returns");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, (Json{{"saleId", sale["id"]}, {"items", Json::array({{{"productId", "prod-001"}, {"quantity", 3}}})}}));
  EXPECT_EQ(serverSale(sale["id"])["items"][0]["returnedQuantity"], 5);
  EXPECT_TRUE(view(*screen)["single"].is_null());
  EXPECT_EQ(screen->state().success, "Devolución registrada");
  line = detailLine(*screen, "Bebida Cola 1,5 L");
  EXPECT_EQ(line["figures"], "$1.890 · 0/5") << "the list reloaded after the return";
  EXPECT_FALSE(line["canReturn"].get<bool>());

  // The success text stays for 2500 ms. The virtual clock lets both sides of that edge be checked:
  // still there at 2499 ms, gone one millisecond later.
  loop.advance(2499ms);
  EXPECT_EQ(screen->state().success, "Devolución registrada");
  loop.advance(1ms);
  EXPECT_EQ(screen->state().success, "");
}

// Quantities far out of range are tried in both dialogs. Each must be refused by the screen
// itself, so that no request leaves it and the server's record is unchanged at the end.
TEST_F(ReturnsScreen, QuantitiesPastAnyRecordAreRefusedThroughTheBridgeAndNothingIsSent) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 5}}}));
  auto screen = open();
  ReturnsPresenter::registerIntents(table, bridge);
  intent("returns.select", {{"saleId", sale["id"]}});
  const Json lineId = detailLine(*screen, "Bebida Cola 1,5 L")["id"];
  for (const auto& typed : testing::outOfRangeTexts()) {
    SCOPED_TRACE(typed.substr(0, 24));
    intent("returns.openReturn", {{"lineId", lineId}});
    intent("returns.setReturnQuantity", {{"text", typed}});
    // The intent is answered with ok although the return is refused: the refusal is part of the
    // screen's state, not a failure of the bridge call.
    EXPECT_EQ(intent("returns.confirmReturn")["ok"], true);
    EXPECT_EQ(screen->state().error, "Error al devolver");
    EXPECT_FALSE(view(*screen)["single"].is_null()) << "the dialog stays with what was typed";
    intent("returns.cancelReturn");

    intent("returns.openMultiReturn");
    intent("returns.setMultiQuantity", {{"productId", "prod-001"}, {"text", typed}});
    EXPECT_EQ(intent("returns.confirmMultiReturn")["ok"], true);
    EXPECT_EQ(screen->state().error, "Error al devolver");
    intent("returns.cancelMultiReturn");
  }
  // A whole number the quick choices cannot hold is no choice; one no number type holds never arrives.
  intent("returns.openReturn", {{"lineId", lineId}});
  // 4294967297 is 2^32 + 1. It fits a 64-bit integer, unlike the numbers in the loop below, so
  // dropping it is left to the presenter.
  intent("returns.chooseReturnQuantity", {{"quantity", 4294967297LL}});
  EXPECT_EQ(view(*screen)["single"]["quantity"], "1");
  // These go to the bridge as raw text to keep the number exactly as a page would write it. 1e20
  // is beyond the largest 64-bit integer, about 9.2e18, so the type check answers with an error
  // and the presenter is not called.
  for (const char* number : {"1e20", "-1e20", "1e308"}) {
    bridge.setPermission([](const bridge::Caller&) { return true; });
    std::string answer;
    bridge.receive(std::string(R"({"id":1,"cmd":"returns.chooseReturnQuantity","args":{"quantity":)") + number + "}}",
                   {true, true, "tallix://localhost/"}, [&answer](std::string r) { answer = r; });
    loop.settle();
    EXPECT_EQ(Json::parse(answer)["error"], "invalid type for key quantity of command returns.chooseReturnQuantity");
  }
  EXPECT_EQ(view(*screen)["single"]["quantity"], "1");
  EXPECT_TRUE(sentTo("POST", "/api/returns").empty());
  EXPECT_EQ(serverSale(sale["id"])["items"][0].value("returnedQuantity", 0), 0);
}

// A broken server or proxy streams a list far past what 90 days of sales can
// be: the screen keeps answering while it streams, reading stops at the list's
// limit, and the banner shows the screen's own failure text.
TEST_F(ReturnsScreen, AnOversizedListIsRefusedWhileTheScreenKeepsAnswering) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}));
  // 512 shifted by 20 bits is 536,870,912 bytes. The pause between chunks keeps the answer
  // streaming long enough to use the screen meanwhile, and the count of 1 leaves the following
  // request untouched.
  const std::int64_t offered = std::int64_t{512} << 20;
  server.addFault({{"method", "GET"}, {"path", "/api/sales"}, {"oversizeBytes", offered}, {"chunkPauseMs", 2}, {"count", 1}});
  // Opened hidden so that the test starts the load itself and turns the loop only a little with
  // poll(). Settling here would wait for the very answer that has to be still under way.
  auto screen = open(false);
  ReturnsPresenter::registerIntents(table, bridge);
  screen->setActive(true);
  loop.poll();
  ASSERT_TRUE(screen->state().loading);
  // While the answer streams in, the screen answers its intents.
  EXPECT_EQ(intent("returns.setSearch", {{"text", "pan"}}, false)["ok"], true);
  EXPECT_EQ(view(*screen)["search"], "pan");
  EXPECT_TRUE(screen->state().loading) << "the oversized answer is still streaming";

  ASSERT_TRUE(loop.runUntil([&] { return !screen->state().loading; }, 60000ms));
  EXPECT_EQ(screen->state().error, "Error al cargar ventas");
  EXPECT_TRUE(screen->state().sales.empty());
  // Counted on the server's side, where bytes may already be on their way when the client stops
  // reading. The 16 MiB above the limit allow for those and are still far below the 512 MiB
  // offered.
  const std::int64_t served = server.devView("faults")["faults"][0]["bytesServed"].get<std::int64_t>();
  EXPECT_LE(served, static_cast<std::int64_t>(core::kListAnswerBytes) + (std::int64_t{16} << 20))
      << "reading stopped at the limit instead of taking all " << offered << " bytes";

  // The next answer is an ordinary one again.
  intent("returns.setSearch", {{"text", ""}});
  // Clearing the search reloads at once, without the typing delay, so the new answer is already
  // here.
  ASSERT_EQ(screen->state().sales.size(), 1u);
  EXPECT_EQ(screen->state().sales[0].id, sale["id"]);
  EXPECT_EQ(screen->state().error, "");
}

// The screen still believes 2 can be returned while the server has 0 left. The refusal must
// survive three later reloads: the search that was waiting, the timer and a sale made elsewhere.
// Each could otherwise wipe the text before the cashier has read it.
TEST_F(ReturnsScreen, ARefusedReturnKeepsTheDialogAndShowsTheServersMessage) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 2}}}));
  auto screen = open();
  screen->select(sale["id"]);
  screen->openReturn(detailLine(*screen, "Bebida Cola 1,5 L")["id"]);
  returnOnServer(sale["id"], "prod-001", 2);  // another register returned it meanwhile
  // A search typed just before the confirmation: its answer lands after the failure.
  screen->setSearch(std::to_string(sale["ticketNumber"].get<std::int64_t>()));
  loop.run(screen->confirmReturn());
  EXPECT_EQ(screen->state().error, "No puedes devolver más de lo vendido: Bebida Cola 1,5 L (máx. 0).");
  EXPECT_FALSE(view(*screen)["single"].is_null());
  EXPECT_EQ(screen->state().selectedId, sale["id"].get<std::string>());
  // The count is taken first so that the ASSERT_GT below proves a search really was sent. Without
  // a request, an unchanged error text would prove nothing.
  const auto searched = listRequests();
  loop.advance(kReturnsSearchWait);
  loop.settle();
  ASSERT_GT(listRequests(), searched);
  EXPECT_EQ(screen->state().error, "No puedes devolver más de lo vendido: Bebida Cola 1,5 L (máx. 0).")
      << "the search's answer leaves the failure the dialog shows";
  EXPECT_EQ(screen->state().selectedId, sale["id"].get<std::string>());

  // The quiet reloads (the timer, a sale elsewhere) leave the failure for the cashier to read.
  const auto before = listRequests();
  // Both quiet causes are set off before settling, and the request count again shows that at least
  // one load took place.
  loop.advance(kReturnsPollInterval);
  salesChanged.emit();
  loop.settle();
  ASSERT_GT(listRequests(), before);
  EXPECT_EQ(screen->state().error, "No puedes devolver más de lo vendido: Bebida Cola 1,5 L (máx. 0).");
}

// What goes back to the customer, and how much of it leaves the drawer, as the shift counts it.
TEST_F(ReturnsScreen, ReturnsAndVoidsAreNotedWithTheCashTheyGiveBack) {
  Json cash = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 5}}}));
  Json card = sell(Json::array({{{"productId", "prod-003"}, {"quantity", 2}}}), "debito");
  Json mixed = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}), "otro", "br-centro",
                    Json{{"efectivo", 1000}, {"debito", 890}});
  auto screen = open();
  screen->select(cash["id"]);
  screen->openReturn(detailLine(*screen, "Bebida Cola 1,5 L")["id"]);
  screen->setReturnQuantity("2");
  loop.run(screen->confirmReturn());
  screen->select(card["id"]);
  loop.run(screen->voidSelected());
  screen->select(mixed["id"]);
  loop.run(screen->voidSelected());
  // A refused return is no refund.
  screen->select(cash["id"]);
  screen->openReturn(detailLine(*screen, "Bebida Cola 1,5 L")["id"]);
  // The dialog was opened while 3 were left, and now those 3 are taken on the server. The
  // confirmation is therefore refused and must add no fourth entry.
  returnOnServer(cash["id"], "prod-001", 3);
  loop.run(screen->confirmReturn());

  // Holds the fields under test, with a defaulted comparison so that the whole vector is compared
  // at once: an extra, missing or reordered entry fails the test.
  struct Noted {
    std::string kind;
    double ticket;
    std::int64_t amount, cash;
    bool operator==(const Noted&) const = default;
  };
  std::vector<Noted> noted;
  for (const auto& e : shiftEntries) noted.push_back({e.kind, e.ticketNumber, e.amount, e.cash});
  EXPECT_EQ(noted, (std::vector<Noted>{{"return", cash["ticketNumber"].get<double>(), 3780, 3780},
                                       {"void", card["ticketNumber"].get<double>(), 1980, 0},
                                       {"void", mixed["ticketNumber"].get<double>(), 1890, 1000}}));
}

TEST_F(ReturnsScreen, AVoidedSaleShowsAnuladaAndOffersOnlyTheReprint) {
  Json voided = sell(Json::array({{{"productId", "prod-003"}, {"quantity", 2}}}));
  ASSERT_EQ(server.post("/api/sales/" + voided["id"].get<std::string>() + "/void", Json::object(), token).status, 200);
  // The trailing underscore keeps the name apart from the fixture's open(). This sale is the newer
  // one, so it is row 0 and the voided sale is row 1.
  Json open_ = sell(Json::array({{{"productId", "prod-008"}, {"quantity", 1}}}));
  auto screen = open();
  Json rows = view(*screen)["list"]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["id"], voided["id"]);
  EXPECT_TRUE(rows[1]["voided"].get<bool>());
  EXPECT_FALSE(rows[0]["voided"].get<bool>());

  screen->select(voided["id"]);
  Json detail = view(*screen)["detail"];
  EXPECT_TRUE(detail["voided"].get<bool>());
  EXPECT_FALSE(detail["lines"][0]["canReturn"].get<bool>());
  // The view offers none of these three actions for a voided sale. They are called directly to
  // show that the presenter refuses them on its own.
  screen->openReturn(detail["lines"][0]["id"]);
  screen->openMultiReturn();
  loop.run(screen->voidSelected());
  EXPECT_TRUE(view(*screen)["single"].is_null());
  EXPECT_TRUE(view(*screen)["multi"].is_null());
  EXPECT_TRUE(sentTo("POST", "/api/").empty()) << "neither return nor void is sent";
  screen->reprint();
  ASSERT_TRUE(screen->ticketToPrint().has_value()) << "the copy is still offered";

  // Voiding the other sale: one request however often it is pressed, then deselected.
  screen->select(open_["id"]);
  // The 300 ms delay keeps the first void unanswered while the second press arrives. That makes
  // the "Anulando…" label visible and leaves the presenter to drop the repeated press.
  server.addFault({{"method", "POST"}, {"path", "/api/sales/*"}, {"latencyMs", 300}, {"count", 1}});
  auto first = loop.start(screen->voidSelected());
  auto second = loop.start(screen->voidSelected());
  loop.poll();
  EXPECT_EQ(view(*screen)["detail"]["voidLabel"], "Anulando…");
  ASSERT_TRUE(loop.runUntil([&] { return first->done && second->done; }));
  loop.settle();
  EXPECT_EQ(sentTo("POST", "/api/sales/").size(), 1u);
  EXPECT_TRUE(serverSale(open_["id"]).contains("voidedAt"));
  EXPECT_EQ(screen->state().success, "Venta anulada");
  EXPECT_FALSE(screen->state().selectedId.has_value());
}

// Covers the dialog for several lines, where quantities are kept by product and not by line. The
// sale has prod-001 twice, with 3 and 1, to make that difference show.
TEST_F(ReturnsScreen, AMultiLineReturnWithEveryQuantityAtZeroIsRefusedLocally) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 3}},
                                {{"productId", "prod-003"}, {"quantity", 2}},
                                {{"productId", "prod-001"}, {"quantity", 1}}}));
  auto screen = open();
  screen->select(sale["id"]);
  screen->openMultiReturn();
  Json m = view(*screen)["multi"];
  EXPECT_EQ(m["title"], "Devolución múltiple — #" + std::to_string(sale["ticketNumber"].get<int>()));
  ASSERT_EQ(m["lines"].size(), 3u);
  // The limit shown is that of the line itself, 3, even though the product can be returned 4 times
  // over its two lines.
  EXPECT_EQ(m["lines"][0]["maxLabel"], "/ 3");
  EXPECT_EQ(m["lines"][0]["value"], "0");

  loop.run(screen->confirmMultiReturn());
  EXPECT_EQ(screen->state().error, "Indica al menos una cantidad a devolver");
  EXPECT_TRUE(sentTo("POST", "/api/returns").empty());
  EXPECT_FALSE(view(*screen)["multi"].is_null());

  // Two lines of one product share one value.
  screen->setMultiQuantity("prod-001", "4");
  EXPECT_EQ(view(*screen)["multi"]["lines"][2]["value"], "4");
  screen->setMultiQuantity("prod-003", "0");
  loop.run(screen->confirmMultiReturn());
  auto posted = sentTo("POST", "/api/returns");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body["items"], (Json::array({{{"productId", "prod-001"}, {"quantity", 4}}})));
  EXPECT_EQ(screen->state().success, "Devolución múltiple registrada");
  EXPECT_TRUE(view(*screen)["multi"].is_null());
  screen->openMultiReturn();
  EXPECT_EQ(view(*screen)["multi"]["lines"].size(), 1u) << "only prod-003 has anything left";
  EXPECT_EQ(view(*screen)["multi"]["lines"][0]["value"], "0") << "quantities start again at 0";
}

TEST_F(ReturnsScreen, TheCopyListsWhatIsLeftDatedWithTheSale) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 5}}, {{"productId", "prod-003"}, {"quantity", 2}}}), "debito");
  returnOnServer(sale["id"], "prod-001", 2);
  // The clock moves on so that the sale's time and the printing time differ; otherwise the date
  // check could not tell them apart.
  loop.advance(std::chrono::hours(1), 60000ms);  // an hour later
  auto screen = open();
  screen->select(sale["id"]);
  screen->reprint();
  ASSERT_TRUE(screen->ticketToPrint().has_value());
  pos::TicketData t = *screen->ticketToPrint();
  std::int64_t created = 0;
  ASSERT_TRUE(parseIsoUtc(sale["createdAt"], created));
  EXPECT_EQ(t.dateMs, created);
  // The copy is worked out from what is left: 5 - 2 = 3 at 1890 makes 5670, and 2 at 990 makes
  // 1980, together 7650.
  EXPECT_EQ(t.items, (std::vector<pos::TicketItem>{{"Bebida Cola 1,5 L", 3, 1890, 5670}, {"Agua mineral sin gas 1,6 L", 2, 990, 1980}}));
  EXPECT_EQ(t.total, 7650);
  EXPECT_EQ(t.reprint, true);
  EXPECT_EQ(t.paymentMethod, "debito");
  EXPECT_EQ(t.registerName, "Caja 1");
  EXPECT_FALSE(t.receivedAmount.has_value());
  EXPECT_EQ(t.receiptWidth, 80);
  // The event that opens the dialog does not have to be immediate; it must have come once, and
  // only once, after 200 ms.
  loop.advance(200ms);
  EXPECT_EQ(printDialogs, 1) << "outside the shell the view's print dialog opens";
  EXPECT_NE(screen->view()["printArea"]["text"].get<std::string>().find("(COPIA)"), std::string::npos);
  screen->afterPrint();

  // Everything returned: a copy without lines that totals 0.
  returnOnServer(sale["id"], "prod-001", 3);
  returnOnServer(sale["id"], "prod-003", 2);
  // The screen knows nothing of the two returns just made on the server, so it must reload before
  // the copy can reflect them.
  loop.run(screen->load(false));
  screen->reprint();
  ASSERT_TRUE(screen->ticketToPrint().has_value());
  EXPECT_TRUE(screen->ticketToPrint()->items.empty());
  EXPECT_EQ(screen->ticketToPrint()->total, 0);
}

// Each keystroke starts the wait again, so the 300 ms count from the last one. The loop already
// lets 100 ms pass after it; 199 more make 299 with no request, and the last millisecond sends it.
TEST_F(ReturnsScreen, FourQuickKeystrokesMakeOneRequestThreeHundredMsAfterTheLast) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}));
  sell(Json::array({{{"productId", "prod-003"}, {"quantity", 1}}}));
  auto screen = open();
  ASSERT_EQ(listRequests(), 1u);
  const std::string number = std::to_string(sale["ticketNumber"].get<int>());
  for (size_t i = 1; i <= number.size(); ++i) {
    screen->setSearch(number.substr(0, i));
    loop.advance(100ms);
  }
  EXPECT_EQ(listRequests(), 1u);
  loop.advance(199ms);
  EXPECT_EQ(listRequests(), 1u);
  loop.advance(1ms);
  ASSERT_EQ(listRequests(), 2u);
  EXPECT_NE(sent.back().path.find("&q=" + number), std::string::npos);
  loop.settle();
  ASSERT_EQ(view(*screen)["list"]["rows"].size(), 1u);

  screen->setSearch("");
  // Only polls, without moving the clock, which shows that an empty search does not go through the
  // wait.
  loop.poll();
  EXPECT_EQ(listRequests(), 3u) << "clearing the field reloads at once";
  loop.settle();
  EXPECT_EQ(view(*screen)["list"]["rows"].size(), 2u);
}

// The same server failure is tried twice, once quiet and once asked for. Either way the rows
// already loaded stay, as an old list is more use than an empty one.
TEST_F(ReturnsScreen, AFailedLoadShowsTheServersMessageUnlessQuiet) {
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}));
  auto screen = open();
  ASSERT_EQ(view(*screen)["list"]["rows"].size(), 1u);

  server.addFault({{"method", "GET"}, {"path", "/api/sales"}, {"status", 500}, {"count", 1}});
  loop.run(screen->load(true));
  EXPECT_EQ(screen->state().error, "") << "a quiet reload fails silently";
  // The first fault was used up by the quiet load, so the second load needs its own.
  server.addFault({{"method", "GET"}, {"path", "/api/sales"}, {"status", 500}, {"count", 1}});
  loop.run(screen->load(false));
  EXPECT_EQ(screen->state().error, "Falla simulada por el servidor de desarrollo.");
  EXPECT_EQ(view(*screen)["list"]["rows"][0]["id"], sale["id"]) << "the list keeps what it showed";
  EXPECT_EQ(view(*screen)["list"]["state"], "rows");
}

TEST_F(ReturnsScreen, FailuresWithoutAServerMessageShowTheScreensOwnText) {
  struct Case {
    const char* method;
    // The character after "/api/sales" tells the calls apart: "?" is the list and "/" is a void.
    const char* path;  // the calls that fail: method and path prefix
    std::function<Task<void>(ReturnsPresenter&, const Json& sale)> act;
    const char* shown;
  };
  const std::vector<Case> cases{
      {"GET", "/api/sales?", [](ReturnsPresenter& s, const Json&) { return s.load(false); }, "Error al cargar ventas"},
      {"POST", "/api/returns",
       [this](ReturnsPresenter& s, const Json&) {
         s.openReturn(detailLine(s, "Bebida Cola 1,5 L")["id"]);
         return s.confirmReturn();
       },
       "Error al devolver"},
      {"POST", "/api/returns",
       [](ReturnsPresenter& s, const Json&) {
         s.openMultiReturn();
         s.setMultiQuantity("prod-001", "1");
         return s.confirmMultiReturn();
       },
       "Error al devolver"},
      {"POST", "/api/sales/", [](ReturnsPresenter& s, const Json&) { return s.voidSelected(); }, "Error al anular"},
  };
  // No answer of the server's own: a failure that is no ApiError, and an ApiError without a message.
  const std::vector<std::function<void()>> failures{[] { throw std::runtime_error("conexión cortada"); },
                                                    [] { throw core::ApiError("", 500); }};
  // Each action meets each kind of failure, with a new sale and a new screen every time so that no
  // error text or dialog carries over.
  for (const auto& c : cases) {
    for (size_t f = 0; f < failures.size(); ++f) {
      Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 2}}}));
      bool failing = false;
      core::ApiCall inner = apiCall();
      // Passes calls on to the real server until failing is set, and then throws for the chosen
      // one. It refers to locals of this loop body that are declared before the screen, so they
      // are still alive when the screen is destroyed.
      auto screen = open(true, [&](std::string path, core::ApiOptions options) -> Task<std::optional<Json>> {
        if (failing && options.method == c.method && path.rfind(c.path, 0) == 0) failures[f]();
        co_return co_await inner(std::move(path), std::move(options));
      });
      screen->select(sale["id"]);
      loop.settle();
      // Switched on only now, because the first load and the selection must succeed for the action
      // to have a sale to work on.
      failing = true;
      loop.run(c.act(*screen, sale));
      EXPECT_EQ(screen->state().error, c.shown) << c.method << " " << c.path << " failure " << f;
      EXPECT_EQ(screen->state().success, "") << c.method << " " << c.path;
    }
  }
}

// Counts list requests through the screen's life: none while it has not been shown, 1 on showing,
// 2 after the sale signal, 3 after the timer, 4 on coming back online, and still 4 once it is
// hidden.
TEST_F(ReturnsScreen, ReloadsQuietlyOnlyWhileShown) {
  auto screen = open(false);
  loop.advance(20000ms);
  EXPECT_EQ(listRequests(), 0u) << "nothing runs before the screen is first shown";

  screen->setActive(true);
  loop.settle();
  ASSERT_EQ(listRequests(), 1u);
  EXPECT_EQ(view(*screen)["list"]["text"], "Sin ventas en los últimos 90 días");

  // A sale made on this machine's sale screen shows up without "Actualizar".
  Json sale = sell(Json::array({{{"productId", "prod-001"}, {"quantity", 1}}}));
  salesChanged.emit();
  loop.settle();
  ASSERT_EQ(view(*screen)["list"]["rows"].size(), 1u);
  EXPECT_EQ(view(*screen)["list"]["rows"][0]["id"], sale["id"]);
  screen->select(sale["id"]);

  loop.advance(6000ms);
  loop.settle();
  EXPECT_EQ(listRequests(), 3u);
  EXPECT_EQ(screen->state().selectedId, sale["id"].get<std::string>()) << "the selection survives a reload";

  // Offline: the banner, the list as it was; the "online" signal reloads quietly.
  setOnline(false);
  // No list request is counted for this load. The total goes from 3 to 4 only with the reload that
  // coming online causes.
  loop.run(screen->load(false));
  EXPECT_EQ(screen->state().error,
            "Devoluciones de otras cajas requieren internet. Las ventas de este PC siguen en Venta.");
  EXPECT_EQ(view(*screen)["list"]["rows"].size(), 1u);
  setOnline(true);
  loop.settle();
  EXPECT_EQ(listRequests(), 4u);
  EXPECT_EQ(screen->state().error, "") << "a quiet answer clears the banner";

  // After hiding, all three causes of a quiet reload are set off, and none may reach the server.
  screen->setActive(false);
  salesChanged.emit();
  setOnline(true);
  loop.advance(30000ms);
  loop.settle();
  EXPECT_EQ(listRequests(), 4u) << "hidden: no timer, no listener";
}

}  // namespace
}  // namespace tallix::backoffice
