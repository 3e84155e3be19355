// The settings screen on the virtual clock, over in-memory preferences and
// fake shell pieces.
#include "core/settings_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/offline_db.h"
#include "domain/receipt_layout.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

using tallix::testing::TestLoop;

// Each test makes its own fixture: a loop, preferences, log and bridge, with make() wiring a
// SettingsPresenter to lambdas that record their arguments and answer from the fields here. A test
// sets a field, runs a presenter method on the loop, then compares view() and the recorded calls.
// Those lambdas capture this, so a presenter has to be gone before its fixture; the tests get that
// by declaring it after the fixture.
struct Fixture {
  TestLoop loop;
  Worker db{"db"};
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
  // Members are initialised in declaration order. The log takes *prefs, and offlineDb takes dir
  // and the db executor, so these have to stay above what uses them.
  std::unique_ptr<Preferences> prefs = Preferences::open({}, db.executor());
  // What the log's file reader answers; nullopt stands for a missing file.
  std::optional<std::string> logFile;
  // Filled by two routes, the log's own copy and the presenter's setClipboard. Both leave it
  // unchanged when clipboardWorks is false, so back() is the last copy that succeeded.
  std::vector<std::string> clipboard;
  bool clipboardWorks = true;
  unsigned linesAsked = 0;
  DiagnosticLog log{{*prefs, true, nullptr,
                     [this](unsigned lines) -> Task<std::optional<std::string>> {
                       linesAsked = lines;
                       co_return logFile;
                     },
                     [this](std::string text) -> Task<bool> {
                       if (clipboardWorks) clipboard.push_back(text);
                       co_return clipboardWorks;
                     }}};
  DesktopSession session{"b1", "Centro", "Minimarket Don Pepe", "Ana Pérez", "user", false, "ana", {}};
  pos::ReceiptInfo receiptInfo{"", "Comercial Don Pepe SpA", "76.123.456-7", "Av. Siempre Viva 123", 58, 0, nullptr};
  std::vector<int> widthsSet;
  std::optional<std::vector<std::string>> installed;  // none: the listing fails
  int listings = 0;
  std::vector<std::string> printed;
  bool printerWorks = true;
  std::vector<bool> updates;
  UpdateResult updateResult{"current", std::nullopt, std::nullopt};
  // The random name keeps fixtures that live at the same time, in this process or another, from
  // opening the same offline.db. The generator is static, so it is seeded once and later fixtures
  // draw further numbers from it.
  std::filesystem::path dir = [] {
    static std::mt19937_64 rng{std::random_device{}()};
    auto d = std::filesystem::temp_directory_path() / ("tallix-settings-" + std::to_string(rng()));
    std::filesystem::create_directories(d);
    return d;
  }();
  std::unique_ptr<offline::OfflineDb> offlineDb = std::make_unique<offline::OfflineDb>(dir / "offline.db", db.executor());
  // The body runs before the members are destroyed, so without the reset the database would still
  // be open while its directory is being removed.
  ~Fixture() {
    offlineDb.reset();
    std::filesystem::remove_all(dir);
  }

  // May be called more than once on a fixture. The presenters then share the preferences, which is
  // how a test checks that a later screen reads what an earlier one stored.
  std::unique_ptr<SettingsPresenter> make(bool desktop = true) {
    SettingsDeps d{loop.executor(), bridge, *prefs, log, desktop, "0.1.31"};
    d.session = [this]() -> const DesktopSession& { return session; };
    d.receiptInfo = [this]() -> const pos::ReceiptInfo& { return receiptInfo; };
    // Records the width without changing receiptInfo, which stays at 58. A test that expects
    // another width on paper has to set it in its own copy.
    d.setReceiptWidth = [this](int w) { widthsSet.push_back(w); };
    d.listPrinters = [this]() -> Task<std::vector<std::string>> {
      ++listings;
      // nullopt makes the listing fail, while an empty vector is a listing that worked and found
      // nothing. The count above goes up first, so a failed call is counted too.
      if (!installed) throw std::runtime_error("cups");
      co_return *installed;
    };
    d.printReceiptText = [this](std::string text) -> Task<bool> {
      // Recorded before the answer is given, so a print that fails still adds to printed.
      printed.push_back(text);
      co_return printerWorks;
    };
    d.update = [this](bool install) -> Task<UpdateResult> {
      updates.push_back(install);
      co_return updateResult;
    };
    d.setClipboard = [this](std::string text) -> Task<bool> {
      if (clipboardWorks) clipboard.push_back(text);
      co_return clipboardWorks;
    };
    d.clearLocalDatabase = [this] { return offlineDb->clearLocalDatabase(); };
    d.baseUrl = [] { return std::string("http://127.0.0.1:4000"); };
    return std::make_unique<SettingsPresenter>(std::move(d));
  }
};

TEST(Settings, ListedPrintersAndTheStoredChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::vector<std::string>> installed;
    std::string selected;
    std::optional<std::string> storedAfter;
    Json printers;
    std::string info;
  };
  // The stored name is replaced when it is not installed and exactly one printer is. With "XP-80"
  // stored, {"XP-58C"} changes the choice to "XP-58C", while {"XP-58C", "Epson"} leaves "XP-80",
  // as picking one of two would be a guess. A failed listing must not lose the choice either.
  const std::vector<Case> cases = {
      {"stored gone, one present: replaced", "XP-80", std::vector<std::string>{"XP-58C"}, "XP-58C", "XP-58C",
       Json::array({"XP-58C"}), "1 impresora(s) detectada(s)."},
      {"stored gone, two present: kept", "XP-80", std::vector<std::string>{"XP-58C", "Epson"}, "XP-80", "XP-80",
       Json::array({"XP-58C", "Epson"}), "2 impresora(s) detectada(s)."},
      {"stored present", "Epson", std::vector<std::string>{"XP-58C", "Epson"}, "Epson", "Epson",
       Json::array({"XP-58C", "Epson"}), "2 impresora(s) detectada(s)."},
      {"none stored, one present", std::nullopt, std::vector<std::string>{"XP-58C"}, "XP-58C", "XP-58C",
       Json::array({"XP-58C"}), "1 impresora(s) detectada(s)."},
      {"none present", std::nullopt, std::vector<std::string>{}, "", std::nullopt, Json::array(),
       "Sin impresoras detectadas."},
      {"failed listing", "XP-80", std::nullopt, "XP-80", "XP-80", Json::array(), "Sin impresoras detectadas."},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.stored) f.prefs->setPrinterName(*c.stored);
    f.installed = c.installed;
    auto s = f.make();
    // Null means never listed. A listing that finds nothing gives an empty array instead, so the
    // view can tell the two apart.
    EXPECT_EQ(s->view()["printers"], Json()) << "nothing listed before the button";
    f.loop.run(s->listPrinters());
    auto v = s->view();
    EXPECT_EQ(v["selectedPrinter"], c.selected) << c.name;
    EXPECT_EQ(f.prefs->printerName(), c.storedAfter) << c.name;
    EXPECT_EQ(v["printers"], c.printers) << c.name;
    EXPECT_EQ(v["info"], c.info) << c.name;
  }

  // The listing lambda is wired and would find a printer, so a count of 0 shows that the presenter
  // stops on the desktop flag before calling it.
  Fixture outside;
  outside.installed = std::vector<std::string>{"XP-58C"};
  auto s = outside.make(false);
  outside.loop.run(s->listPrinters());
  EXPECT_EQ(outside.listings, 0);
  EXPECT_EQ(s->view()["info"], "Lista de impresoras solo en la app de escritorio (Windows).");
}

TEST(Settings, ChoosingAPrinterAndTheEmptyChoiceRemovesTheKey) {
  Fixture f;
  auto s = f.make();
  s->choosePrinter("Epson");
  EXPECT_EQ(f.prefs->get(keys::kPrinterName), "Epson");
  EXPECT_EQ(s->view()["info"], "Impresora seleccionada: Epson");
  s->choosePrinter("");
  // The key is removed, not stored as an empty string, though the view shows "" for it.
  EXPECT_EQ(f.prefs->get(keys::kPrinterName), std::nullopt);
  EXPECT_EQ(s->view()["selectedPrinter"], "");
  EXPECT_EQ(s->view()["info"], "Se usará la impresora predeterminada de Windows.");
}

TEST(Settings, CheckboxesAndWidthAreStoredAtOnce) {
  Fixture f;
  auto s = f.make();
  // Nothing has been stored yet, so these are the values a first start shows.
  auto v = s->view();
  EXPECT_EQ(v["autoPrint"], true);
  EXPECT_EQ(v["showReceived"], false);
  EXPECT_EQ(v["silentPrint"], true);
  EXPECT_EQ(v["openDrawerOnCash"], false);
  EXPECT_EQ(v["receiptWidth"], 58);
  s->setAutoPrint(false);
  s->setShowReceived(true);
  s->setSilentPrint(false);
  s->setOpenDrawerOnCash(true);
  // The flags are kept as the strings "0" and "1". The four calls above each flip a default, so a
  // setter that stored nothing would be noticed here.
  EXPECT_EQ(f.prefs->get(keys::kAutoPrint), "0");
  EXPECT_EQ(f.prefs->get(keys::kShowReceived), "1");
  EXPECT_EQ(f.prefs->get(keys::kSilentPrint), "0");
  EXPECT_EQ(f.prefs->get(keys::kOpenDrawerOnCash), "1");
  s->setReceiptWidth(80);
  EXPECT_EQ(f.prefs->get(keys::kReceiptWidth), "80");
  EXPECT_EQ(f.widthsSet, std::vector<int>{80});  // the frame's receipt info, so the next sale's receipt
  EXPECT_EQ(s->view()["info"], "Ancho de boleta: 80 mm");
  // A screen made later reads what was stored.
  auto again = f.make();
  // The fixture's receiptInfo still says 58, so the 80 below can come only from the preferences.
  EXPECT_EQ(again->view()["autoPrint"], false);
  EXPECT_EQ(again->view()["openDrawerOnCash"], true);
  EXPECT_EQ(again->view()["receiptWidth"], 80);
}

TEST(Settings, AWidthNoPaperHasIsTheNarrowOneThroughTheBridge) {
  Fixture f;
  auto s = f.make();
  SettingsPresenter::registerIntents(f.table, f.bridge);
  // Lets any caller through, so the replies below depend on the width alone.
  f.bridge.setPermission([](const bridge::Caller&) { return true; });
  // The width is spliced in as raw text so the bridge parses the number exactly as written, even
  // when no C++ integer could hold it. The reply is shared with the callback, and settle() lets
  // the command finish before it is read. Without an answer it stays null and the comparisons
  // fail.
  auto send = [&f](const std::string& width) {
    auto reply = std::make_shared<Json>();
    f.bridge.receive(R"({"id":1,"cmd":"settings.setReceiptWidth","args":{"width":)" + width + "}}", {true, true, ""},
                     [reply](std::string r) { *reply = Json::parse(r); });
    f.loop.settle();
    return *reply;
  };
  EXPECT_EQ(send("80")["ok"], true);
  EXPECT_EQ(f.prefs->get(keys::kReceiptWidth), "80");
  // 80 more than 2^32 is not 80.
  EXPECT_EQ(send("4294967376")["ok"], true);
  // Cutting the number to 32 bits would give 4294967376 - 4294967296 = 80 and leave "80" stored.
  // "58" shows that the whole value was judged, and that an unknown width falls back to the narrow
  // paper instead of being refused.
  EXPECT_EQ(f.prefs->get(keys::kReceiptWidth), "58");
  // These are valid JSON numbers, but their size is beyond a 64-bit integer, which ends near
  // 9.2e18. They are refused as a wrong type and the stored width is left alone.
  for (const char* width : {"1e20", "-1e20", "1e308"})
    EXPECT_EQ(send(width)["error"], "invalid type for key width of command settings.setReceiptWidth") << width;
  // 400 nines are more than a double can hold, about 1.8e308, so parsing the message itself fails
  // and the error names no key.
  EXPECT_EQ(send(std::string(400, '9'))["error"], "invalid message");
  EXPECT_EQ(f.prefs->get(keys::kReceiptWidth), "58");
}

TEST(Settings, TestReceiptOnlyNativeWithSilentPrintingInsideTheShell) {
  Fixture f;
  auto s = f.make();
  s->setReceiptWidth(80);
  f.loop.run(s->printTest());
  ASSERT_EQ(f.printed.size(), 1u);
  // The expected ticket is built here from its parts, so a change in what the presenter puts on
  // the test receipt shows up. Only the date is taken from the presenter.
  pos::TicketRequest r;
  r.ticketNumber = 1;
  r.items = {pos::TicketItem{"Prueba Tallix POS", 1, 1000, 1000}};
  r.total = 1000;
  r.branchName = "Centro";
  r.receiptInfo = f.receiptInfo;
  r.receiptInfo.receiptWidth = 80;
  r.reprint = true;
  auto expected = pos::buildTicketData(r);
  expected.dateMs = s->testTicket().dateMs;  // now, on the virtual clock
  EXPECT_EQ(f.printed[0], pos::layoutReceipt(expected));
  EXPECT_NE(f.printed[0].find("Prueba Tallix POS"), std::string::npos);
  EXPECT_EQ(s->view()["info"], "Boleta de prueba enviada a la impresora.");

  f.printerWorks = false;
  f.loop.run(s->printTest());
  EXPECT_EQ(s->view()["info"], "Error al imprimir. Revisa los registros.");

  s->setSilentPrint(false);
  f.loop.run(s->printTest());
  // Two, not one, because the failed print above was recorded as well. The third call must add
  // nothing.
  EXPECT_EQ(f.printed.size(), 2u) << "never printed with silent printing off";
  EXPECT_EQ(s->view()["info"], "Activa impresión silenciosa y usa la app Windows para prueba directa.");

  // Silent printing is on by default, so here the desktop flag alone stops the print.
  Fixture outside;
  auto o = outside.make(false);
  outside.loop.run(o->printTest());
  EXPECT_TRUE(outside.printed.empty());
}

TEST(Settings, UpdateButtonsByStatus) {
  struct Case {
    UpdateResult result;
    std::string info, error;
  };
  // The status decides both the text and where it goes: three of them fill info and leave error
  // empty, and "error" does the reverse with the message it was given. The version gets a "v" in
  // front, so "0.1.32" is shown as v0.1.32.
  const std::vector<Case> cases = {
      {{"unavailable", std::nullopt, std::nullopt}, "Actualizaciones no disponibles en este entorno.", ""},
      {{"current", std::nullopt, std::nullopt}, "Ya tienes la última versión instalada.", ""},
      {{"available", "0.1.32", std::nullopt},
       "Hay una actualización disponible: v0.1.32. Pulsa «Instalar actualización».", ""},
      {{"error", std::nullopt, "Sin conexión"}, "", "Sin conexión"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.updateResult = c.result;
    auto s = f.make();
    f.loop.run(s->update(true));
    EXPECT_EQ(f.updates, std::vector<bool>{true});
    auto v = s->view();
    EXPECT_EQ(v["info"], c.info) << c.result.status;
    EXPECT_EQ(v["error"], c.error) << c.result.status;
    // Holds after an error too; otherwise the update buttons would stay blocked.
    EXPECT_EQ(v["updateBusy"], false);
  }
  Fixture outside;
  auto o = outside.make(false);
  outside.loop.run(o->update(false));
  EXPECT_TRUE(outside.updates.empty());
}

TEST(Settings, SupportTools) {
  Fixture f;
  auto s = f.make();
  f.log.logEvent("info", "pos", "uno");
  f.log.logEvent("warn", "pos", "dos");
  EXPECT_EQ(s->view()["logCount"], 2);

  f.loop.run(s->copyLogs());
  EXPECT_EQ(s->view()["info"], "Registros copiados al portapapeles.");
  f.clipboardWorks = false;
  f.loop.run(s->copyLogs());
  EXPECT_EQ(s->view()["info"], "No se pudo copiar. Revisa permisos.");

  // An empty file answers like a missing one.
  for (std::optional<std::string> file : {std::optional<std::string>(), std::optional<std::string>("")}) {
    f.logFile = file;
    f.loop.run(s->copyLogFile());
    EXPECT_EQ(s->view()["info"], "El archivo de registro solo está disponible en la app Windows instalada.");
  }
  // The clipboard has been refusing since the copy above, so the file is now found and the copying
  // fails. This failure is reported in error, while the one from copyLogs() goes to info.
  f.logFile = "línea 1\nlínea 2";
  f.loop.run(s->copyLogFile());
  EXPECT_EQ(s->view()["error"], "No se pudo copiar el archivo de registro.");
  f.clipboardWorks = true;
  f.loop.run(s->copyLogFile());
  EXPECT_EQ(f.clipboard.back(), "línea 1\nlínea 2");
  EXPECT_EQ(s->view()["info"], "Últimas 500 líneas del archivo de registro copiadas al portapapeles.");
  EXPECT_EQ(f.linesAsked, 500u);

  s->clearLogs();
  EXPECT_EQ(s->view()["logCount"], 0);
  EXPECT_EQ(s->view()["info"], "Registros borrados.");
}

TEST(Settings, LogCountFollowsTheLogWhileShown) {
  Fixture f;
  auto s = f.make();
  // What the view last received (snapshot() publishes what changed this turn).
  auto shownCount = [&f] {
    // Lets the loop run what the last log entry queued before the snapshot is taken. The -1 below
    // means the topic was never published, which a count of 0 could not tell.
    f.loop.poll();
    for (const auto& t : f.bridge.snapshot())
      if (t["topic"] == "settings") return t["state"]["logCount"].get<int>();
    return -1;
  };
  s->setShown(true);
  EXPECT_EQ(shownCount(), 0);
  f.log.logEvent("info", "sale", "online: #1001");
  EXPECT_EQ(shownCount(), 1);
  f.log.logEvent("warn", "sync", "uno");
  EXPECT_EQ(shownCount(), 2);
  // Hidden, nothing is published; shown again, the count is current.
  s->setShown(false);
  f.log.logEvent("info", "sale", "online: #1002");
  // The log holds three entries by now; the view keeps the 2 it last received.
  EXPECT_EQ(shownCount(), 2);
  s->setShown(true);
  EXPECT_EQ(shownCount(), 3);
  f.log.clearLogs();
  EXPECT_EQ(shownCount(), 0);
  // The screen gone, the log writes on without it.
  s.reset();
  f.log.logEvent("info", "sale", "online: #1003");
  // One, because clearLogs() emptied the log before this entry.
  EXPECT_EQ(f.log.entryCount(), 1u);
}

TEST(Settings, ShownAgainTheCheckboxesShowWhatTheSaleScreenStored) {
  Fixture f;
  auto s = f.make();
  s->setShown(true);
  s->setShown(false);
  // Meanwhile the sale screen turned printing on charge off and the received amount on.
  f.prefs->setAutoPrint(false);
  f.prefs->setShowReceived(true);
  // Preferences are read again when the screen goes from hidden to shown, not on each view(), so
  // the old value is still expected here.
  EXPECT_EQ(s->view()["autoPrint"], true) << "nothing read while hidden";
  s->setShown(true);
  EXPECT_EQ(s->view()["autoPrint"], false);
  EXPECT_EQ(s->view()["showReceived"], true);
}

TEST(Settings, ClearingLocalDataWaitsForTheAnswer) {
  Fixture f;
  f.prefs->setPrinterName("Epson");
  saveDesktopSession(*f.prefs, f.session);
  // One queued sale gives the clearing something to delete, so a declined and an accepted answer
  // can be told apart by the count.
  f.loop.run(f.offlineDb->enqueueOfflineSale(
      Json{{"clientSaleId", "s1"}, {"branchId", "b1"}, {"paymentMethod", "efectivo"}, {"items", Json::array()}},
      Json::array()));
  auto pending = [&f] { return f.loop.run(f.offlineDb->countPendingSales()); };
  ASSERT_EQ(pending(), 1);
  auto s = f.make();
  // Started, not run to its end: the task waits for answerConfirm(), which this test calls later,
  // so run() would never return.
  auto declined = f.loop.start(s->clearLocalData());
  f.loop.poll();
  EXPECT_EQ(s->view()["confirm"], kClearLocalDataQuestion);
  EXPECT_FALSE(declined->done);
  s->answerConfirm(false);
  f.loop.poll();
  EXPECT_TRUE(declined->done);
  EXPECT_EQ(pending(), 1);
  EXPECT_EQ(s->view()["confirm"], Json());

  f.log.logEvent("info", "pos", "uno");
  auto accepted = f.loop.start(s->clearLocalData());
  f.loop.poll();
  s->answerConfirm(true);
  // The deletion goes through the database's own executor, so a single poll() may come before it
  // has finished.
  ASSERT_TRUE(f.loop.runUntil([&] { return accepted->done; }));
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(s->view()["info"], "Datos locales borrados. Cierra sesión y vuelve a entrar para recargar el catálogo.");
  // Preferences, the log and the session stay.
  EXPECT_EQ(f.prefs->printerName(), "Epson");
  // Still the one entry written before the clearing.
  EXPECT_EQ(f.log.entries().size(), 1u);
  auto session = loadDesktopSession(*f.prefs);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->branchName, "Centro");
}

}  // namespace
}  // namespace tallix::core
