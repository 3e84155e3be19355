// The shift's summary in the shift-close dialog, on the virtual clock, over
// the real journal in a database file and a stand-in printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/shift_close_presenter.h"
#include "domain/shift_report.h"
#include "offline/shift_journal.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

using tallix::testing::TestLoop;

// Drives the summary in the shift-close dialog: sales go into a journal, the dialog reads the
// shift back through it, and the tests compare the JSON view it shows. The fixture begins a shift
// for "ana" as it is built, so sold() can record straight away, while make() must run before
// summary() or any other use of the dialog. The callbacks given to the dialog read and write the
// fixture's own fields, so a test can set the flush answer or break the printer between two calls.
struct Fixture {
  TestLoop loop;
  Worker dbWorker{"db"};
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
  // The random number keeps test runs at the same time from sharing a folder, and so a database
  // file.
  std::filesystem::path dir = [] {
    static std::mt19937_64 rng{std::random_device{}()};
    auto d = std::filesystem::temp_directory_path() / ("tallix-summary-" + std::to_string(rng()));
    std::filesystem::create_directories(d);
    return d;
  }();
  // Members are initialised in the order they are declared, so dir and dbWorker must stand above
  // this one, and journal, which takes *db, below it. The pointer lets the destructor drop the
  // database before the folder.
  std::unique_ptr<offline::OfflineDb> db = std::make_unique<offline::OfflineDb>(dir / "offline.db", dbWorker.executor());
  std::vector<std::pair<std::string, std::string>> logged;  // category, message
  offline::ShiftJournal journal{*db, loop.executor(), [this](const std::string&, const std::string& c, const std::string& m) {
                                  logged.emplace_back(c, m);
                                }};
  offline::FlushResult flushAnswer;
  std::vector<std::string> printed;
  bool printerWorks = true;
  int loggedOut = 0;
  std::unique_ptr<ShiftClosePresenter> dialog;

  Fixture() {
    flushAnswer.ok = true;
    loop.run(journal.begin("ana"));
  }
  // The dialog goes first because its callbacks use the journal, and the database goes before the
  // folder that holds its file.
  ~Fixture() {
    dialog.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }

  void make(bool desktopShell) {
    ShiftCloseDeps d;
    // The answer is read when the flush runs, not when the dialog is built, so a test may set it
    // before or after make().
    d.flush = [this]() -> Task<offline::FlushResult> { co_return flushAnswer; };
    d.signOut = []() -> Task<void> { co_return; };
    d.clearToken = [] {};
    d.clearDesktopSession = [] {};
    d.clearShiftAlive = [] {};
    d.logEvent = [this](const std::string&, const std::string& c, const std::string& m) { logged.emplace_back(c, m); };
    d.desktopShell = desktopShell;
    d.loadShift = [this] { return journal.load(); };
    d.saveOpeningFloat = [this](std::optional<std::int64_t> a) { return journal.setOpeningFloat(a); };
    d.endShift = [this](std::optional<std::int64_t> f, std::optional<std::int64_t> c) { return journal.end(f, c); };
    d.registerName = []() -> Task<std::string> { co_return "Caja 1"; };
    d.session = [] { return DesktopSession{"b1", "Casa Matriz", "Don Pepe", "Ana Pérez", "user", false, "ana", {}}; };
    d.receiptInfo = [] { return pos::ReceiptInfo{"Minimarket Don Pepe", "", "", "", 58, 0, nullptr}; };
    d.printReport = [this](std::string text) -> Task<bool> {
      printed.push_back(text);
      co_return printerWorks;
    };
    // The first frame callback is counted: loggedOut tells a close that went through from one that
    // stopped on the way.
    dialog = std::make_unique<ShiftClosePresenter>(bridge, loop.executor(), std::move(d),
                                                   ShiftCloseFrame{[this] { ++loggedOut; }, [] {}}, "Ana Pérez");
    dialog->open();
  }
  void sold(const std::string& id, const std::string& method, double total) {
    loop.run(journal.record(pos::shiftSaleEntry(id, method, std::nullopt, total)));
  }
  Json summary() {
    // Work started by the last setter or toggle has to finish before the view shows it.
    loop.settle();
    return dialog->view()["summary"];
  }
  // Compares only the start of the message, since rfind with position 0 can match nowhere else;
  // the rest of the line may vary.
  bool logHas(const std::string& category, const std::string& start) {
    for (auto& [c, m] : logged)
      if (c == category && m.rfind(start, 0) == 0) return true;
    return false;
  }
};

TEST(ShiftSummary, CountsTheDrawerInEveryStateWithoutStoppingTheClose) {
  Fixture f;
  f.sold("s1", "efectivo", 12500);
  f.sold("s2", "debito", 8990);
  f.flushAnswer.ok = false;
  f.flushAnswer.reason = "offline";
  f.flushAnswer.message = "Sin internet.";
  f.make(false);
  for (const char* state : {"confirm", "blocked"}) {
    // The first pass looks at the dialog as it opened. The second runs the close, which the failed
    // flush leaves in "blocked".
    if (std::string(state) == "blocked") f.loop.run(f.dialog->run());
    ASSERT_EQ(f.dialog->state().state, state);
    EXPECT_EQ(f.summary()["button"], "Resumen del turno") << state;
  }
  f.dialog->toggleSummary();
  auto s = f.summary();
  EXPECT_TRUE(s["shown"].get<bool>());
  EXPECT_EQ(s["rows"][0]["label"], "Ventas (2)");
  // The sales row adds up both payment methods, 12500 + 8990 = 21490, while the drawer expects
  // only the cash, 12500.
  EXPECT_EQ(s["rows"][0]["value"], "$21.490");
  EXPECT_EQ(s["expected"], "$12.500");
  // Nothing has been counted yet, and that is null, not a shortage of the whole amount.
  EXPECT_TRUE(s["difference"].is_null());

  // The dot is a thousands separator, so this is 20000 and the drawer should hold 20000 + 12500 =
  // 32500.
  f.dialog->setOpeningFloat("20.000");
  struct Case {
    const char* typed;
    const char* text;
    const char* tone;
  };
  // Counted minus expected: 32000 - 32500 = -500 is missing, 33000 - 32500 = 500 is left over, and
  // 32500 matches. The first case also types the currency sign and the dot.
  for (const auto& c : {Case{"$32.000", "Falta $500", "error"}, Case{"33000", "Sobra $500", "warning"},
                        Case{"32500", "Cuadrado", "success"}}) {
    f.dialog->setCounted(c.typed);
    s = f.summary();
    EXPECT_EQ(s["openingFloat"], "20000");
    EXPECT_EQ(s["expected"], "$32.500");
    EXPECT_EQ(s["difference"]["text"], c.text) << c.typed;
    EXPECT_EQ(s["difference"]["tone"], c.tone) << c.typed;
  }
  // The close goes on from where it was.
  EXPECT_EQ(f.dialog->state().state, "blocked");
  EXPECT_TRUE(f.dialog->offers("run"));
  // The float is kept with the shift as it is typed.
  EXPECT_EQ(f.loop.run(f.journal.load()).openingFloat, 20000);
}

TEST(ShiftSummary, PrintsTheReportOnTheReceiptPrinterAndLogsOneLine) {
  Fixture f;
  f.sold("s1", "efectivo", 5000);
  f.make(true);
  f.dialog->toggleSummary();
  // 10000 of float plus 5000 of cash sales make the 15000 counted below, hence "Cuadrado" in the
  // report.
  f.dialog->setOpeningFloat("10000");
  f.dialog->setCounted("15000");
  f.loop.run(f.dialog->printSummary());
  ASSERT_EQ(f.printed.size(), 1u);
  EXPECT_EQ(f.printed[0], pos::layoutShiftReport(f.dialog->summaryReport("Caja 1")));
  EXPECT_NE(f.printed[0].find("RESUMEN DE TURNO"), std::string::npos);
  EXPECT_NE(f.printed[0].find("Caja: Caja 1"), std::string::npos);
  EXPECT_NE(f.printed[0].find("Cuadrado"), std::string::npos);
  EXPECT_EQ(f.summary()["message"], kShiftSummaryPrinted);
  EXPECT_TRUE(f.logHas("shift", "Resumen del turno de Ana Pérez"));

  // A printer that fails only changes the message in the summary; the dialog stays in "confirm".
  f.printerWorks = false;
  f.loop.run(f.dialog->printSummary());
  EXPECT_EQ(f.summary()["error"], kShiftSummaryPrintFailed);
  EXPECT_EQ(f.dialog->state().state, "confirm");
}

TEST(ShiftSummary, OutsideTheShellNothingIsPrinted) {
  Fixture f;
  f.make(false);
  f.dialog->toggleSummary();
  f.loop.run(f.dialog->printSummary());
  EXPECT_TRUE(f.printed.empty());
  EXPECT_EQ(f.summary()["message"], kShiftSummaryNoPrinter);
  EXPECT_TRUE(f.logHas("shift", "Resumen del turno"));
}

// The completed close ends the shift with its count; the next cashier's
// summary starts empty with the float prefilled.
TEST(ShiftSummary, TheCompletedCloseEndsTheShiftAndHandsOnTheFloat) {
  Fixture f;
  f.sold("s1", "efectivo", 5000);
  f.make(false);
  f.dialog->toggleSummary();
  f.dialog->setOpeningFloat("15000");
  f.dialog->setCounted("19000");
  // The count is 1000 short, 19000 against 15000 + 5000, and the close still goes through to the
  // logout.
  f.loop.run(f.dialog->run());
  EXPECT_EQ(f.loggedOut, 1);

  f.loop.run(f.journal.begin("ana"));
  // A new dialog reads the shift just begun. It takes over the float of 15000, not the 19000
  // counted, and with no sales that is all the drawer expects.
  f.make(false);
  f.dialog->toggleSummary();
  auto s = f.summary();
  EXPECT_EQ(s["rows"][0]["label"], "Ventas (0)");
  EXPECT_EQ(s["openingFloat"], "15000");
  EXPECT_EQ(s["counted"], "");
  EXPECT_EQ(s["expected"], "$15.000");
}

}  // namespace
}  // namespace tallix::core
