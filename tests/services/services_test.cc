// Preferences, token, session, device id, run-scoped store and diagnostic log.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "services/desktop_session.h"
#include "services/device_id.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "services/run_scoped_store.h"
#include "services/token_store.h"
#include "platform/token_vault.h"
#include "support/test_loop.h"

namespace tallix::core {
namespace {

using tallix::testing::TestLoop;

// The generator is static, so it is seeded once per process and then moves on with each call. Two
// calls with the same name therefore get different folders. The caller removes the folder.
std::filesystem::path freshDir(const std::string& name) {
  static std::mt19937_64 rng{std::random_device{}()};
  auto dir = std::filesystem::temp_directory_path() / ("tallix-core-" + name + "-" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  return dir;
}

// ------------------------------------------------------------------ preferences

TEST(Preferences, WritesReachTheFileInOrderAndSurviveReopening) {
  auto dir = freshDir("prefs");
  // Every store is closed (and the worker gone) before the folder goes:
  // Windows does not remove a file that is open.
  {
    TestLoop loop;
    // Locals are destroyed in reverse order, so the stores opened below go first, then this
    // worker, then the loop.
    Worker db("db");
    {
      // The inner scope destroys this store before the second open, so the values read from the
      // next one must have come through the file and not from this object's memory.
      auto prefs = Preferences::open(dir / "preferences.db", db.executor());
      // The sequence is chosen so that order shows. Writes applied out of order could leave
      // tallix_a at "1" or bring tallix_b back after its removal.
      prefs->set("tallix_a", "1");
      prefs->set("tallix_b", "x");
      prefs->remove("tallix_b");
      prefs->set("tallix_a", "2");
      prefs->set("tallix_c", "ñandú");
      EXPECT_EQ(prefs->get("tallix_a"), "2");  // memory answers before the file
      // Waits until the queued writes are done before the scope closes the store.
      loop.run(prefs->flush());
    }
    auto again = Preferences::open(dir / "preferences.db", db.executor());
    EXPECT_EQ(again->get("tallix_a"), "2");
    EXPECT_EQ(again->get("tallix_b"), std::nullopt);
    EXPECT_EQ(again->get("tallix_c"), "ñandú");
    again->clearAll();
    loop.run(again->flush());
    // Opened while the previous store still exists, so an absent value here shows that clearAll
    // reached the file and did not only empty that store's memory.
    EXPECT_EQ(Preferences::open(dir / "preferences.db", db.executor())->get("tallix_a"), std::nullopt);
  }
  std::filesystem::remove_all(dir);
}

TEST(Preferences, ReadingRulesOfTheFlagsAndWidth) {
  Worker db("db");
  auto prefs = Preferences::open({}, db.executor());
  struct Case {
    std::optional<std::string> stored;
    bool autoPrint, showReceived, silentPrint;
    int width;
  };
  // Each row puts the same raw text under all four keys. Auto print is on unless the text is "0",
  // and show received is on only for "1". Silent print is on when absent or "1". The width is 80
  // only for exactly "80", so "80mm" falls back to 58.
  const Case cases[] = {
      {std::nullopt, true, false, true, 58},
      {"1", true, true, true, 58},
      {"0", false, false, false, 58},
      {"80", true, false, false, 80},
      {"80mm", true, false, false, 58},
      {"", true, false, false, 58},
      {"true", true, false, false, 58},
  };
  for (const auto& c : cases) {
    for (auto key : {keys::kAutoPrint, keys::kShowReceived, keys::kSilentPrint, keys::kReceiptWidth}) {
      // All rows share one store, so an absent value has to be made by removal, or the text of an
      // earlier row would still be there.
      if (c.stored) prefs->set(key, *c.stored);
      else prefs->remove(key);
    }
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    EXPECT_EQ(prefs->autoPrint(), c.autoPrint);
    EXPECT_EQ(prefs->showReceived(), c.showReceived);
    EXPECT_EQ(prefs->silentPrint(), c.silentPrint);
    EXPECT_EQ(prefs->receiptWidth(), c.width);
  }
  // The setter applies the width rule before storing: 100 is not an accepted width, so "58" is
  // written rather than the number given.
  prefs->setReceiptWidth(100);
  EXPECT_EQ(prefs->get(keys::kReceiptWidth), "58");
  prefs->setAutoPrint(false);
  EXPECT_EQ(prefs->get(keys::kAutoPrint), "0");
}

TEST(Preferences, PrinterNameIsTrimmedAndEmptyRemovesIt) {
  Worker db("db");
  auto prefs = Preferences::open({}, db.executor());
  // The raw key is checked as well as the getter, which shows that the trimming happens on
  // writing.
  prefs->setPrinterName("  EPSON TM-T20  ");
  EXPECT_EQ(prefs->get(keys::kPrinterName), "EPSON TM-T20");
  EXPECT_EQ(prefs->printerName(), "EPSON TM-T20");
  prefs->setPrinterName("   ");
  EXPECT_EQ(prefs->get(keys::kPrinterName), std::nullopt);
  // Goes round the setter to store blanks directly, so the getter has to treat a blank name as
  // none by itself.
  prefs->set(keys::kPrinterName, "  ");
  EXPECT_EQ(prefs->printerName(), std::nullopt);
}

// ------------------------------------------------------------------ token

class FakeVault : public platform::TokenVault {
 public:
  std::optional<std::string> get() override {
    std::lock_guard lock(m);
    // The call is recorded before the failure check, so refused calls appear in the list too.
    calls.push_back("get");
    if (failGet) throw std::runtime_error("vault locked");
    return stored;
  }
  void set(const std::string& token) override {
    std::lock_guard lock(m);
    calls.push_back("set");
    // Throws before the assignment, so a refused write leaves the earlier token in place.
    if (failSet) throw std::runtime_error("vault refused");
    stored = token;
  }
  void clear() override {
    std::lock_guard lock(m);
    calls.push_back("clear");
    if (failClear) throw std::runtime_error("vault refused");
    stored.reset();
  }
  // The three overrides take this lock because the store gets an executor of its own for native
  // work. The tests touch the fields directly, before a store exists or after its work has been
  // awaited or settled.
  std::mutex m;
  std::optional<std::string> stored;
  std::vector<std::string> calls;
  bool failGet = false, failSet = false, failClear = false;
};

// Members are built in the order declared, so the workers must stand before prefs, which is opened
// on db's executor. A store from make() points into the fixture and must not outlive it.
struct TokenFixture {
  TestLoop loop;
  Worker db{"db"};
  Worker native{"native"};
  std::unique_ptr<Preferences> prefs = Preferences::open({}, db.executor());
  FakeVault vault;
  // Outside the shell the store gets a null vault, so whatever it keeps has to go to the
  // preferences key.
  TokenStore make(bool desktop) {
    return TokenStore({*prefs, desktop, desktop ? &vault : nullptr, native.executor(), loop.executor()});
  }
};

TEST(TokenStore, RestoreInsideTheShell) {
  struct Case {
    const char* name;
    std::optional<std::string> key, vault;
    bool failGet, failSet;
    std::optional<std::string> current, keyAfter, vaultAfter;
  };
  // The old key goes only once the vault holds a token. With key "k" and a refused write, "k" is
  // the current token and the key stays. With a failed read, "k" is written over the vault's "v",
  // but with no key to migrate "v" is left alone. An empty key counts as no token and is not
  // removed.
  const Case cases[] = {
      {"vault only", std::nullopt, "v", false, false, "v", std::nullopt, "v"},
      {"vault wins over key, key removed", "k", "v", false, false, "v", std::nullopt, "v"},
      {"key migrates into the vault", "k", std::nullopt, false, false, "k", std::nullopt, "k"},
      {"failed migration keeps the key", "k", std::nullopt, false, true, "k", "k", std::nullopt},
      {"failed read counts as empty vault", "k", "v", true, false, "k", std::nullopt, "k"},
      {"failed read and nothing to migrate", std::nullopt, "v", true, false, std::nullopt, std::nullopt, "v"},
      {"neither", std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt},
      {"empty key is none", "", std::nullopt, false, false, std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps the vault's content, failure flags and key from leaking
    // into the next case.
    TokenFixture f;
    if (c.key) f.prefs->set(keys::kAuthToken, *c.key);
    f.vault.stored = c.vault;
    f.vault.failGet = c.failGet;
    f.vault.failSet = c.failSet;
    auto store = f.make(true);
    // Building the store does not restore anything; the flag turns only once restoreToken has run.
    EXPECT_FALSE(store.restored());
    f.loop.run(store.restoreToken());
    EXPECT_TRUE(store.restored());
    EXPECT_EQ(store.getToken(), c.current);
    EXPECT_EQ(f.prefs->get(keys::kAuthToken), c.keyAfter);
    EXPECT_EQ(f.vault.stored, c.vaultAfter);
  }
}

TEST(TokenStore, OutsideTheShellTheKeyIsTheHome) {
  TokenFixture f;
  f.prefs->set(keys::kAuthToken, "k");
  auto store = f.make(false);
  EXPECT_EQ(store.getToken(), "k");  // before restore: read straight from the key
  f.loop.run(store.restoreToken());
  EXPECT_EQ(store.getToken(), "k");
  f.loop.run(store.saveToken("t2"));
  EXPECT_EQ(f.prefs->get(keys::kAuthToken), "t2");
  // Not awaited: the two checks that follow need memory and key to have changed by the time the
  // call returns.
  store.clearToken();
  EXPECT_EQ(store.getToken(), std::nullopt);
  EXPECT_EQ(f.prefs->get(keys::kAuthToken), std::nullopt);
  // The fixture's vault was never handed to this store, so a recorded call would mean it was
  // reached some other way.
  EXPECT_TRUE(f.vault.calls.empty());
}

TEST(TokenStore, SaveInsideTheShellWaitsForTheVaultAndNeverWritesTheKey) {
  TokenFixture f;
  auto store = f.make(true);
  // No restore comes first: saving alone is enough to make the token current.
  f.loop.run(store.saveToken("t1"));
  EXPECT_EQ(f.vault.stored, "t1");
  EXPECT_EQ(f.prefs->get(keys::kAuthToken), std::nullopt);
  EXPECT_EQ(store.getToken(), "t1");

  f.vault.failSet = true;
  f.loop.run(store.saveToken("t2"));  // a failed write is ignored
  // Memory takes the new token whether or not the vault does, so after a refused write the two
  // differ: "t2" in use, "t1" kept.
  EXPECT_EQ(store.getToken(), "t2");
  EXPECT_EQ(f.vault.stored, "t1");
}

TEST(TokenStore, ClearDoesNotWaitAndALaterSaveWins) {
  TokenFixture f;
  // Both homes start out filled, so the clear has something to remove in each.
  f.vault.stored = "old";
  f.prefs->set(keys::kAuthToken, "stale");
  auto store = f.make(true);
  store.clearToken();
  // Memory and key change at once, before the vault has been reached.
  EXPECT_EQ(store.getToken(), std::nullopt);
  // Clearing counts as restored although restoreToken never ran, since the answer "no token" is
  // now known.
  EXPECT_TRUE(store.restored());
  EXPECT_EQ(f.prefs->get(keys::kAuthToken), std::nullopt);
  f.loop.run(store.saveToken("new"));
  // clearToken gives nothing to await, so settling lets its vault work finish before the calls are
  // inspected.
  f.loop.settle();
  EXPECT_EQ(f.vault.stored, "new");
  // The removal must reach the vault before the save. The other way round it would wipe "new". The
  // list also shows that neither call reads the vault.
  std::vector<std::string> order{"clear", "set"};
  EXPECT_EQ(f.vault.calls, order);

  f.vault.failClear = true;
  store.clearToken();  // a failed removal is ignored
  f.loop.settle();
  EXPECT_EQ(store.getToken(), std::nullopt);
}

// ------------------------------------------------------------------ session

TEST(DesktopSession, LoadAppliesDefaultsFieldByFieldAndRejectsUnreadableRecords) {
  Worker db("db");
  auto prefs = Preferences::open({}, db.executor());
  // With no record stored there is no session, which differs from a record with missing fields.
  EXPECT_EQ(loadDesktopSession(*prefs), std::nullopt);

  prefs->set(keys::kDesktopSession, R"({"branchId":"b1","branchName":"Centro","organizationName":"Minimarket",
                                        "userFullName":"Ana Pérez"})");
  auto s = loadDesktopSession(*prefs);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->userRole, "user");
  EXPECT_FALSE(s->seeExactStock);
  // Missing fields take defaults: role "user", no exact stock, empty login. A missing branch list
  // becomes one entry made from branchId and branchName.
  EXPECT_EQ(s->loginId, "");
  ASSERT_EQ(s->branches.size(), 1u);
  EXPECT_EQ(s->branches[0], (BranchRef{"b1", "Centro"}));

  prefs->set(keys::kDesktopSession, R"({"branchId":"b1","branchName":"Centro","branches":[],"seeExactStock":true,
                                        "userRole":"supervisor"})");
  s = loadDesktopSession(*prefs);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->branches.empty());  // an empty list stays empty
  EXPECT_TRUE(s->seeExactStock);
  EXPECT_EQ(s->userRole, "supervisor");

  // One field of the wrong type costs that field only, never the session.
  prefs->set(keys::kDesktopSession, R"({"branchId":"b1","branchName":"Centro","userFullName":7,"userRole":["admin"],
                                        "loginId":"ana","seeExactStock":1,
                                        "branches":[{"id":"b1","name":"Centro"},{"id":2,"name":"Norte"},"b3",
                                                    {"id":"b4","name":null}]})");
  s = loadDesktopSession(*prefs);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branchId, "b1");
  // The number 7 as a name gives the empty default, and the array as a role gives "user".
  EXPECT_EQ(s->userFullName, "");
  EXPECT_EQ(s->userRole, "user");
  EXPECT_EQ(s->loginId, "ana");
  // This field is looser than a strict boolean: the number 1 reads as true.
  EXPECT_TRUE(s->seeExactStock);
  // List entries are judged one by one. The numeric id and the bare string "b3" are dropped, while
  // "b4" stays because only its name is unusable and becomes empty.
  EXPECT_EQ(s->branches, (std::vector<BranchRef>{{"b1", "Centro"}, {"b4", ""}}));
  // A branch list that is not a list is treated as missing, so the session's own branch fills it,
  // unlike the empty list above.
  prefs->set(keys::kDesktopSession, R"({"branchId":"b1","branchName":"Centro","branches":"b1"})");
  s = loadDesktopSession(*prefs);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branches, (std::vector<BranchRef>{{"b1", "Centro"}}));

  // Text that does not parse and JSON that is not an object both give no session, and loading
  // leaves the stored text as it was.
  for (const char* bad : {"{not json", "[1,2]", "\"text\""}) {
    prefs->set(keys::kDesktopSession, bad);
    EXPECT_EQ(loadDesktopSession(*prefs), std::nullopt) << bad;
    EXPECT_EQ(prefs->get(keys::kDesktopSession), bad);  // kept until the next save or removal
  }
}

TEST(DesktopSession, AStoredTokenFieldIsDroppedAndTheRecordRewritten) {
  Worker db("db");
  auto prefs = Preferences::open({}, db.executor());
  prefs->set(keys::kDesktopSession, R"({"branchId":"b1","branchName":"Centro","token":"secret-t"})");
  auto s = loadDesktopSession(*prefs);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branchId, "b1");
  // Loading writes here: the record is saved back without the token field. value() throws if the
  // key has gone, which fails the test.
  auto stored = prefs->get(keys::kDesktopSession).value();
  EXPECT_EQ(stored.find("secret-t"), std::string::npos);
  // Only the token is taken out; the defaults filled in while loading are not written back.
  // Comparing parsed values keeps key order and spacing out of it.
  EXPECT_EQ(Json::parse(stored), Json::parse(R"({"branchId":"b1","branchName":"Centro"})"));
}

TEST(DesktopSession, SaveRoundTripsAllFieldsAndClearRemovesIt) {
  Worker db("db");
  auto prefs = Preferences::open({}, db.executor());
  // Initialised by position, so the values must follow the field order of DesktopSession; "lsoto"
  // is the login in seventh place.
  DesktopSession s{"b2", "Norte", "Minimarket Don Pepe", "Luis Soto", "admin", true, "lsoto",
                   {{"b1", "Centro"}, {"b2", "Norte"}}};
  saveDesktopSession(*prefs, s);
  auto stored = Json::parse(prefs->get(keys::kDesktopSession).value());
  // One key for each of the eight fields. A field added to the session changes this count.
  EXPECT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored["loginId"], "lsoto");
  EXPECT_EQ(loadDesktopSession(*prefs), s);
  clearDesktopSession(*prefs);
  EXPECT_EQ(prefs->get(keys::kDesktopSession), std::nullopt);
}

// ------------------------------------------------------------------ device id

TEST(DeviceId, MadeOnceAsAUuidAndRemadeAfterAClear) {
  Worker db("db");
  auto prefs = Preferences::open({}, db.executor());
  auto first = getDeviceId(*prefs);
  // The text form of a UUID is 32 hex digits and 4 hyphens. Index 14 holds the version digit, and
  // index 19 the variant digit, which is 8, 9, a or b.
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
  EXPECT_EQ(getDeviceId(*prefs), first);
  EXPECT_EQ(prefs->get(keys::kDeviceId), first);
  // An empty value counts as no id, so the next call makes and stores a new one.
  prefs->set(keys::kDeviceId, "");
  auto second = getDeviceId(*prefs);
  EXPECT_NE(second, first);
  prefs->clearAll();
  EXPECT_NE(getDeviceId(*prefs), second);
}

// ------------------------------------------------------------------ run-scoped store

class RefusingStore : public RunScopedStore {
 public:
  // Every operation throws, so the marker can pass the test only by catching the error and relying
  // on its own flag.
  std::optional<std::string> get(const std::string&) override { throw std::runtime_error("denied"); }
  void set(const std::string&, const std::string&) override { throw std::runtime_error("denied"); }
  void remove(const std::string&) override { throw std::runtime_error("denied"); }
};

TEST(ShiftAlive, StoreFirstThenTheInMemoryStandIn) {
  MemoryRunScopedStore store;
  RefusingStore refusing;
  // The same steps run over a working store, one that throws and none at all, and the answers must
  // be equal.
  for (RunScopedStore* s : {static_cast<RunScopedStore*>(&store), static_cast<RunScopedStore*>(&refusing),
                            static_cast<RunScopedStore*>(nullptr)}) {
    ShiftAliveMarker marker(s);
    EXPECT_FALSE(marker.isShiftAlive());
    marker.setShiftAlive();
    EXPECT_TRUE(marker.isShiftAlive());
    marker.clearShiftAlive();
    EXPECT_FALSE(marker.isShiftAlive());
  }
  // A reload builds a new marker over the same store: the shift is still alive.
  ShiftAliveMarker(&store).setShiftAlive();
  // The marker that wrote this was a temporary and its flag went with it, so the next marker can
  // know of the shift only through the store.
  EXPECT_EQ(store.get(kShiftAliveKey), "1");
  EXPECT_TRUE(ShiftAliveMarker(&store).isShiftAlive());
  // A present store is believed over the flag.
  ShiftAliveMarker marker(&store);
  marker.setShiftAlive();
  // Removed behind the marker's back: its flag is still set, so the false answer has to come from
  // the store.
  store.remove(kShiftAliveKey);
  EXPECT_FALSE(marker.isShiftAlive());
}

// ------------------------------------------------------------------ diagnostic log

struct LogFixture {
  TestLoop loop;
  Worker db{"db"};
  std::unique_ptr<Preferences> prefs = Preferences::open({}, db.executor());
  std::vector<std::string> fileLines;
  std::optional<std::string> clipboard;
  bool clipboardAccepts = true;
  std::optional<unsigned> askedLines;
  // The callbacks capture the fixture's address, so the fixture must outlive the log. Passing no
  // file text makes the reader throw.
  DiagnosticLog make(bool desktop, std::optional<std::string> fileText = "a\nb\n") {
    return DiagnosticLog({*prefs, desktop, [this](std::string line) { fileLines.push_back(line); },
                          [this, fileText](unsigned n) -> Task<std::optional<std::string>> {
                            // Noted before the possible throw, so a test can tell a reader that
                            // failed from one that was not called.
                            askedLines = n;
                            if (!fileText) throw std::runtime_error("no data folder");
                            co_return fileText;
                          },
                          [this](std::string text) -> Task<bool> {
                            // The text is kept even when the clipboard is set to refuse, so only
                            // the returned flag reports the refusal.
                            clipboard = text;
                            co_return clipboardAccepts;
                          }});
  }
};

TEST(DiagnosticLog, LineFormIsExact) {
  EXPECT_EQ(formatLogLine({"2025-01-31T12:34:56.789Z", "warn", "auth", "Sesión expirada (401)"}),
            "2025-01-31T12:34:56.789Z [warn] auth: Sesión expirada (401)");
  // A line break in the message is passed through unescaped, so one entry can cover two lines.
  EXPECT_EQ(formatLogLine({"2025-01-31T12:34:56.789Z", "info", "sale", "a\nb"}),
            "2025-01-31T12:34:56.789Z [info] sale: a\nb");
}

TEST(DiagnosticLog, EntryGoesToRingAndFileWithTheClockTime) {
  LogFixture f;
  auto log = f.make(true);
  // The loop's clock starts at 2026-01-01T00:00:00.000Z, so 1234 ms later the entry is stamped
  // 00:00:01.234Z.
  f.loop.advance(std::chrono::milliseconds(1234));
  ::testing::internal::CaptureStderr();
  log.logEvent("warn", "auth", "Sesión expirada (401)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Tallix POS:auth] Sesión expirada (401)\n");
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at, "2026-01-01T00:00:01.234Z");
  auto ring = Json::parse(f.prefs->get(keys::kLogs).value());
  // The js delimiter is needed because the message holds (401) followed by a quote, which would
  // end a plain raw string early.
  Json expected = Json::parse(
      R"js([{"at":"2026-01-01T00:00:01.234Z","level":"warn","category":"auth","message":"Sesión expirada (401)"}])js");
  EXPECT_EQ(ring, expected);
  ASSERT_EQ(f.fileLines.size(), 1u);
  EXPECT_EQ(f.fileLines[0], "2026-01-01T00:00:01.234Z [warn] auth: Sesión expirada (401)");
}

TEST(DiagnosticLog, RingKeepsTheNewest200AndReplacesAnUnreadableValue) {
  LogFixture f;
  auto log = f.make(false);
  // One more than the ring holds: n1 is pushed out, leaving n2 to n201 with the oldest first.
  for (int i = 1; i <= 201; ++i) log.logEvent("info", "sync", "n" + std::to_string(i));
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().message, "n2");
  EXPECT_EQ(entries.back().message, "n201");
  EXPECT_TRUE(f.fileLines.empty());  // outside the shell nothing goes to the file

  // One value does not parse and the other is valid JSON but not a list. Both are replaced by a
  // ring holding just the new entry.
  for (const char* bad : {"not json", "{\"a\":1}"}) {
    f.prefs->set(keys::kLogs, bad);
    log.logEvent("error", "api", "x");
    auto ring = Json::parse(f.prefs->get(keys::kLogs).value());
    ASSERT_EQ(ring.size(), 1u) << bad;
    EXPECT_EQ(ring[0]["message"], "x");
  }
}

TEST(DiagnosticLog, CopyClearAndReadFile) {
  LogFixture f;
  auto log = f.make(true);
  // With no entries a placeholder text is copied, and the copy still counts as done.
  EXPECT_TRUE(f.loop.run(log.copyLogsToClipboard()));
  EXPECT_EQ(f.clipboard, "Sin registros.");

  log.logEvent("info", "sale", "online: #12");
  log.logEvent("error", "print", "Error al imprimir");
  EXPECT_TRUE(f.loop.run(log.copyLogsToClipboard()));
  EXPECT_EQ(f.clipboard, "2026-01-01T00:00:00.000Z [info] sale: online: #12\n"
                         "2026-01-01T00:00:00.000Z [error] print: Error al imprimir");
  // The clipboard's own answer is what the caller gets back.
  f.clipboardAccepts = false;
  EXPECT_FALSE(f.loop.run(log.copyLogsToClipboard()));

  log.clearLogs();
  // Clearing removes the key instead of storing an empty list.
  EXPECT_EQ(f.prefs->get(keys::kLogs), std::nullopt);
  EXPECT_EQ(f.fileLines.size(), 2u);  // the file is not touched

  EXPECT_EQ(f.loop.run(log.readLogFile()), "a\nb\n");
  // The fake reader returns the same text for any count, so the recorded number is what shows the
  // default of 500 and the explicit 3.
  EXPECT_EQ(f.askedLines, 500u);
  EXPECT_EQ(f.loop.run(log.readLogFile(3)), "a\nb\n");
  EXPECT_EQ(f.askedLines, 3u);
}

TEST(DiagnosticLog, ReadFileIsNoneOutsideTheShellOnFailureAndForAnEmptyFile) {
  {
    LogFixture f;
    auto log = f.make(false);
    EXPECT_EQ(f.loop.run(log.readLogFile()), std::nullopt);
    // The reader was not even called, so the refusal comes before any file access.
    EXPECT_EQ(f.askedLines, std::nullopt);
  }
  {
    LogFixture f;
    // The reader throws here, and the log turns that into no text instead of passing the exception
    // on.
    auto log = f.make(true, std::nullopt);
    EXPECT_EQ(f.loop.run(log.readLogFile()), std::nullopt);
  }
  {
    LogFixture f;
    // An empty file gives none rather than an empty string, so callers have one case to handle.
    auto log = f.make(true, "");
    EXPECT_EQ(f.loop.run(log.readLogFile()), std::nullopt);
  }
}

}  // namespace
}  // namespace tallix::core
