/*
 * Runs the native commands by name through a bridge::CommandTable and checks their JSON answers,
 * failure texts and side effects. The printer system, token vault and URL opener are in-memory
 * fakes, while the log is a real file in a temporary folder and HTTP goes to loopback servers.
 * Fixture tests set the fakes' fields, invoke commands, then read back what the fakes or the disk
 * recorded. Commands run on a worker's executor while the test loop waits for them, so the order
 * of work on that worker is part of what is tested. The log tail and UTF-8 helpers are called
 * directly, without the table.
 */
#include "shell/native_commands.h"

#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loopback_server.h"
#include "support/test_loop.h"

namespace tallix::shell {
namespace {

using bridge::CommandError;
using platform::PrinterSystem;
using testing::LoopbackServer;
using testing::TestLoop;

struct FakePrinters : PrinterSystem {
  std::vector<std::string> names;
  std::optional<std::string> fallback;
  // When set, printRaw throws before it records anything, so a failed print leaves jobs unchanged.
  std::optional<Stage> failAt;
  bool enumerationFails = false;
  struct Job {
    std::string printer, jobName, bytes;
  };
  std::vector<Job> jobs;

  std::vector<std::string> listPrinters() override {
    if (enumerationFails) throw std::runtime_error("spooler down");
    return names;
  }
  std::optional<std::string> defaultPrinter() override { return fallback; }
  void printRaw(const std::string& printer, const std::string& jobName, const std::string& bytes) override {
    if (failAt) throw Failure{*failAt};
    jobs.push_back({printer, jobName, bytes});
  }
};

struct FakeVault : platform::TokenVault {
  std::optional<std::string> stored;
  std::optional<std::string> failure;
  std::shared_future<void> prompt;  // when valid, a read waits for it, as on a keyring prompt
  std::optional<std::string> get() override {
    // Blocks whichever thread runs the read, so everything queued behind it on the same executor
    // waits too. The failure check comes after the wait.
    if (prompt.valid()) prompt.wait();
    if (failure) throw std::runtime_error(*failure);
    return stored;
  }
  void set(const std::string& token) override {
    // Failing before the assignment keeps the previously stored token.
    if (failure) throw std::runtime_error(*failure);
    stored = token;
  }
  void clear() override {
    if (failure) throw std::runtime_error(*failure);
    stored.reset();
  }
};

struct FakeOpener : platform::UrlOpener {
  std::vector<std::string> opened;
  void open(const std::string& url) override {
    // rfind with position 0 can match only at the start, so this is a prefix test. Any other
    // scheme throws with the URL in the text, which lets a test see that the URL reached the
    // opener unchanged.
    if (url.rfind("https:", 0) != 0) throw std::runtime_error("sin programa para " + url);
    opened.push_back(url);
  }
};

// Holds one registered command table with its fakes, worker and temporary folder, all rebuilt for
// each test. The fakes are plain members, so a test can change their behaviour between two calls
// without registering again.
class NativeCommandsTest : public ::testing::Test {
 protected:
  NativeCommandsTest() {
    // The process id and test name keep test processes running at the same time out of each
    // other's folders. The remove_all below clears what an earlier run with the same id may have
    // left.
    dir = std::filesystem::temp_directory_path() /
          ("tallix-native-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    // Two levels below dir and deliberately not created: the first append has to make the missing
    // parents itself.
    dataDir = dir / "deep" / "com.tallix.pos";
    // The two lambdas capture this and read dataDirError, dataDir and allow when they are called,
    // not at registration. That is why tests can assign those members later and still affect the
    // commands.
    commands = registerNativeCommands(
        table, NativeCommandDeps{worker.executor(), printers, vault, [this] {
                                   if (!dataDirError.empty()) throw std::runtime_error(dataDirError);
                                   return dataDir;
                                 },
                                 opener, http, [this](const std::string& url) { return allow(url); }});
  }
  ~NativeCommandsTest() override { std::filesystem::remove_all(dir); }

  // invoke() keeps references to name and args. Both outlive the call here because loop.run
  // finishes the command before this function returns.
  Json call(const std::string& name, Json args = Json::object()) { return loop.run(table.invoke(name, args)); }

  // The failure text of a call, or "" when it succeeded.
  std::string failure(const std::string& name, Json args = Json::object()) {
    // Only CommandError is caught. A raw std::runtime_error from a fake would escape and fail the
    // test, so each expected text also shows that the command layer converted the exception.
    try {
      call(name, std::move(args));
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  void writeLog(const std::string& content) {
    std::filesystem::create_directories(dataDir);
    // Opening this way truncates any existing log, and binary mode writes the bytes untranslated,
    // including invalid UTF-8.
    std::ofstream(dataDir / kLogFileName, std::ios::binary) << content;
  }
  std::string logContent() {
    std::ifstream in(dataDir / kLogFileName, std::ios::binary);
    // A file that can't be opened yields an empty string, because the iterator is at its end from
    // the start.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TestLoop loop;
  Worker worker{"native"};
  FakePrinters printers;
  FakeVault vault;
  FakeOpener opener;
  HttpClient http;
  // Accepts every URL by default, so the loopback servers' URLs pass the check. A test that needs
  // a narrower rule replaces it.
  std::function<bool(const std::string&)> allow = [](const std::string&) { return true; };
  std::filesystem::path dir, dataDir;
  std::string dataDirError;
  bridge::CommandTable table;
  std::shared_ptr<NativeCommands> commands;
};

// ---------------------------------------------------------------- printing

TEST_F(NativeCommandsTest, ChoosesThePrinterByExactNameOrTheListedDefault) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> fallback;
    Json printerName;  // a discarded value means the argument is absent
    std::string expectPrinter;
    std::string expectFailure;
  };
  // Matching is exact: "epson tm-t20" and "EPSON" both miss "EPSON TM-T20". Null, an empty string
  // and an absent argument all mean the default printer. A default that isn't among the listed
  // names, such as "Vieja", counts as having no default.
  const std::vector<Case> cases = {
      {{"EPSON TM-T20", "Caja 2"}, "Caja 2", "EPSON TM-T20", "EPSON TM-T20", ""},
      {{"EPSON TM-T20", "Caja 2"}, "Caja 2", nullptr, "Caja 2", ""},
      {{"EPSON TM-T20", "Caja 2"}, "Caja 2", "", "Caja 2", ""},
      {{"EPSON TM-T20", "Caja 2"}, "Caja 2", Json(Json::value_t::discarded), "Caja 2", ""},
      {{"EPSON TM-T20"}, "EPSON TM-T20", "epson tm-t20", "", "Impresora no encontrada: epson tm-t20"},
      {{"EPSON TM-T20"}, "EPSON TM-T20", "EPSON", "", "Impresora no encontrada: EPSON"},
      {{"EPSON TM-T20"}, std::nullopt, nullptr, "", "No hay impresora predeterminada en Windows"},
      {{"EPSON TM-T20"}, "Vieja", "", "", "No hay impresora predeterminada en Windows"},
      {{}, std::nullopt, Json(Json::value_t::discarded), "", "No hay impresora predeterminada en Windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printerName.dump() + " / " + c.fallback.value_or("(sin predeterminada)"));
    printers.names = c.names;
    printers.fallback = c.fallback;
    printers.jobs.clear();
    Json args = {{"text", "Total $1.990"}};
    // Leaving the key out is a different input from sending null, and both have to reach the
    // default printer.
    if (!c.printerName.is_discarded()) args["printerName"] = c.printerName;
    // An empty expectFailure stands for success, so this one comparison covers both kinds of case.
    EXPECT_EQ(failure("print_ticket_text", args), c.expectFailure);
    if (c.expectFailure.empty()) {
      ASSERT_EQ(printers.jobs.size(), 1u);
      EXPECT_EQ(printers.jobs[0].printer, c.expectPrinter);
      EXPECT_EQ(printers.jobs[0].jobName, "Tallix POS");
    } else {
      EXPECT_TRUE(printers.jobs.empty());
    }
  }
}

// The payload is the text's UTF-8 bytes unchanged, followed by five fixed bytes. For "ñ" that
// gives C3 B1 0A 0A 1D 56 00, seven bytes in all. Line endings already in the text, CRLF included,
// are neither converted nor merged with the added feeds.
TEST_F(NativeCommandsTest, SendsTheTextBytesTwoLineFeedsAndTheCut) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // The explicit length keeps the final NUL. Built from the bare literal, the string would stop
  // before it and hold four bytes.
  const std::string cut("\x0A\x0A\x1D\x56\x00", 5);
  const Case cases[] = {
      {"", cut},
      {"ñ", std::string("\xC3\xB1") + cut},
      {"Café Ñuñoa\r\nTotal\n", "Café Ñuñoa\r\nTotal\n" + cut},
  };
  printers.names = {"P"};
  printers.fallback = "P";
  for (const auto& c : cases) {
    // Checks the byte builder alone first, then what the command hands to the printer, so a
    // mismatch shows which of the two changed.
    EXPECT_EQ(receiptBytes(c.text), c.bytes);
    printers.jobs.clear();
    call("print_ticket_text", {{"text", c.text}, {"printerName", nullptr}});
    ASSERT_EQ(printers.jobs.size(), 1u);
    EXPECT_EQ(printers.jobs[0].bytes, c.bytes);
  }
}

TEST_F(NativeCommandsTest, SpoolerStageFailuresHaveTheirTexts) {
  // No default is set, so the calls below name "P" explicitly to get past printer selection and
  // reach printRaw.
  printers.names = {"P"};
  const std::pair<PrinterSystem::Stage, const char*> cases[] = {
      {PrinterSystem::Stage::Open, "OpenPrinterW failed"},
      {PrinterSystem::Stage::StartDoc, "StartDocPrinterW failed"},
      {PrinterSystem::Stage::StartPage, "StartPagePrinter failed"},
      {PrinterSystem::Stage::Write, "WritePrinter failed"},
  };
  // Each stage maps to its own fixed text, and these exact strings are what the caller receives.
  for (const auto& [stage, text] : cases) {
    printers.failAt = stage;
    EXPECT_EQ(failure("print_ticket_text", {{"text", "x"}, {"printerName", "P"}}), text);
  }
}

TEST_F(NativeCommandsTest, ListsPrintersInSpoolerOrderAndEmptyOnFailure) {
  // Neither alphabetical nor grouped by case, so any sorting in the command would show.
  printers.names = {"Zeta", "alfa", "Caja 1"};
  EXPECT_EQ(call("list_printers"), Json::array({"Zeta", "alfa", "Caja 1"}));
  // The exception from the fake must end as an empty array. If it became a CommandError, call()
  // would throw here.
  printers.enumerationFails = true;
  EXPECT_EQ(call("list_printers"), Json::array());
}

TEST_F(NativeCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  // "P" is both listed and the default, so a print below can fail only because of its arguments,
  // not for want of a printer.
  printers.names = {"P"};
  printers.fallback = "P";
  EXPECT_NE(failure("print_ticket_text", Json::object()), "");
  EXPECT_NE(failure("print_ticket_text", {{"text", 5}}), "");
  EXPECT_NE(failure("print_ticket_text", {{"text", "x"}, {"printerName", 3}}), "");
  // maxLines is an unsigned count, so a negative number is refused rather than wrapped to a huge
  // one.
  EXPECT_NE(failure("read_log_file", {{"maxLines", -1}}), "");
  EXPECT_NE(failure("secrets_set_token", {{"token", nullptr}}), "");
  EXPECT_NE(failure("append_log_file", Json::object()), "");
  // A refused call must leave no trace: no job, no token, and not even the data folder that an
  // append would create.
  EXPECT_TRUE(printers.jobs.empty());
  EXPECT_FALSE(vault.stored);
  EXPECT_FALSE(std::filesystem::exists(dataDir));
}

// ---------------------------------------------------------------- vault

TEST_F(NativeCommandsTest, VaultCommandsStoreReadAndClearTheToken) {
  // An empty vault is a normal answer, JSON null, and not a failure.
  EXPECT_EQ(call("secrets_get_token"), Json(nullptr));
  EXPECT_EQ(call("secrets_set_token", {{"token", "tok-1"}}), Json(nullptr));
  EXPECT_EQ(call("secrets_get_token"), Json("tok-1"));
  call("secrets_set_token", {{"token", "tok-2"}});
  EXPECT_EQ(call("secrets_get_token"), Json("tok-2"));
  EXPECT_EQ(call("secrets_clear_token"), Json(nullptr));
  // Clearing again with nothing stored succeeds as well, so callers needn't check first.
  EXPECT_EQ(call("secrets_clear_token"), Json(nullptr));
  EXPECT_EQ(call("secrets_get_token"), Json(nullptr));

  // From here every vault method throws, and the message must reach the caller word for word.
  vault.failure = "The name org.freedesktop.secrets was not provided";
  for (const char* name : {"secrets_get_token", "secrets_clear_token"})
    EXPECT_EQ(failure(name), *vault.failure) << name;
  EXPECT_EQ(failure("secrets_set_token", {{"token", "t"}}), *vault.failure);
}

TEST_F(NativeCommandsTest, AVaultWaitingOnAPromptNeverHoldsUpPrintingOrTheLog) {
  // Gives the vault a thread of its own. On the shared worker, the blocked read would hold back
  // the append and the print queued after it.
  Worker vaultWorker{"vault"};
  // Destroying an unfulfilled promise makes its future ready with an error, and wait() returns
  // without throwing it, so the blocked get() can finish.
  std::promise<void> answer;  // destroyed before the worker: a failed test still lets the read end
  vault.prompt = answer.get_future().share();
  bridge::CommandTable own;
  // The last dependency is the executor for vault commands; the log and printing stay on the
  // fixture's worker. The null before it is the URL check, which no command here uses.
  auto ownCommands = registerNativeCommands(
      own, NativeCommandDeps{worker.executor(), printers, vault, [this] { return dataDir; }, opener, http, nullptr,
                             vaultWorker.executor()});
  printers.names = {"POS-80"};
  // invoke() holds its name and arguments by reference: they must outlive the calls.
  const std::string get = "secrets_get_token", append = "append_log_file", print = "print_ticket_text";
  const Json none = Json::object(), line = {{"line", "boleta impresa"}},
             ticket = {{"text", "Folio 1"}, {"printerName", "POS-80"}};
  auto read = loop.start(own.invoke(get, none));
  auto logged = loop.start(own.invoke(append, line));
  auto printed = loop.start(own.invoke(print, ticket));
  // EXPECT rather than ASSERT, so that after a timeout the test still goes on to release the read.
  EXPECT_TRUE(loop.runUntil([&] { return logged->done && printed->done; }));
  // The read was started first and is still pending, which proves that the other two didn't wait
  // for it.
  EXPECT_FALSE(read->done);
  EXPECT_EQ(logContent(), "boleta impresa\n");
  EXPECT_EQ(printers.jobs.size(), 1u);
  answer.set_value();
  ASSERT_TRUE(loop.runUntil([&] { return read->done; }));
  EXPECT_EQ(*read->value, Json(nullptr));
}

// ---------------------------------------------------------------- log file

TEST(ReadLogTail, AnswersTheLastLinesOrTheWholeText) {
  std::string six00;
  std::string last500;
  for (int i = 1; i <= 600; ++i) {
    // Appended piece by piece: GCC 12 at -O3 takes a text + string sum here
    // for an overlapping copy (a false -Wrestrict).
    std::string line = "línea ";
    line += std::to_string(i);
    six00 += line;
    six00 += '\n';
    if (i < 101) continue;
    // The separator goes before every line but the first, so no newline trails.
    if (i > 101) last500 += '\n';
    last500 += line;
  }
  struct Case {
    std::string content;
    std::optional<unsigned> maxLines;
    std::string expected;
  };
  // Text with no more lines than the limit comes back untouched, CRLF and final newline included.
  // Otherwise the last lines are joined with "\n", without their CR and without a final newline:
  // three CRLF lines give "b\nc" for 2 but the original bytes for 3. No limit means 500. Blank
  // lines count, and a lone CR does not end a line, so "x\ry\nz\n" has two.
  const std::vector<Case> cases = {
      {"a\nb\nc\n", 500, "a\nb\nc\n"},
      {"a\nb\nc\n", std::nullopt, "a\nb\nc\n"},
      {six00, 500, last500},
      {six00, std::nullopt, last500},
      {"a\nb\n", 0, ""},
      {"", 0, ""},
      {"a\r\nb\r\nc\r\n", 2, "b\nc"},
      {"a\r\nb\r\nc\r\n", 3, "a\r\nb\r\nc\r\n"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\n\n\nb\n", 2, "\nb"},
      {"x\ry\nz\n", 1, "z"},
      {"x\ry\nz\n", 2, "x\ry\nz\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readLogTail(c.content, c.maxLines), c.expected)
        << c.content.substr(0, 20) << " max " << (c.maxLines ? std::to_string(*c.maxLines) : "-");
}

TEST(ReadLogTail, RecognisesValidUtf8) {
  // Covers sequences of one to four bytes: plain ASCII letters, ñ, € and 𝄞.
  EXPECT_TRUE(isValidUtf8("ñandú € 𝄞"));
  EXPECT_TRUE(isValidUtf8(""));
  // A lead byte with its continuation byte missing.
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("ok \xFF"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));        // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));    // surrogate
}

TEST_F(NativeCommandsTest, AppendsLinesInOrderAndReadsThemBack) {
  EXPECT_EQ(call("read_log_file"), Json(""));  // no file yet, no folder either
  // Sent back to back without waiting: they must land whole and in order.
  // invoke() holds its name and arguments by reference: they must outlive the calls.
  std::vector<Json> args;
  // All arguments are built before the first invoke. Growing the vector later would move the
  // elements and leave the pending calls with dangling references.
  for (int i = 0; i < 40; ++i) args.push_back({{"line", "entrada " + std::to_string(i)}});
  const Json readArgs = {{"maxLines", nullptr}};
  const std::string append = "append_log_file", readLog = "read_log_file";
  std::vector<std::shared_ptr<TestLoop::Result<Json>>> pending;
  for (const auto& a : args) pending.push_back(loop.start(table.invoke(append, a)));
  auto read = loop.start(table.invoke(readLog, readArgs));
  // Waits for the read alone. The appends must be finished by then, because they were queued
  // earlier on the same worker.
  ASSERT_TRUE(loop.runUntil([&] { return read->done; }));
  for (auto& p : pending) EXPECT_TRUE(p->done && !p->error);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "entrada " + std::to_string(i) + "\n";
  EXPECT_EQ(logContent(), expected);
  ASSERT_FALSE(read->error);
  EXPECT_EQ(*read->value, Json(expected));  // the read saw every append sent before it

  // One append whose text contains a line break counts as two lines when read, so a limit of 2
  // returns exactly this entry, without the CR.
  call("append_log_file", {{"line", "dos\r\nlíneas"}});
  EXPECT_EQ(call("read_log_file", {{"maxLines", 2}}), Json("dos\nlíneas"));
  EXPECT_EQ(call("read_log_file", {{"maxLines", 0}}), Json(""));
}

TEST_F(NativeCommandsTest, TheLogIsReadableByItsUserOnly) {
  using std::filesystem::perms;
  // Under umask 022 an ordinary new file would be readable by everyone, so the owner-only mode
  // must come from the command itself. The umask belongs to the whole process, hence the restore
  // at the end.
  const mode_t old = ::umask(022);
  auto modeOfLog = [&] { return std::filesystem::status(dataDir / kLogFileName).permissions() & perms::mask; };
  call("append_log_file", {{"line", "uno"}});
  EXPECT_EQ(modeOfLog(), perms::owner_read | perms::owner_write);
  // A log left readable by an older start is closed at the next line.
  std::filesystem::permissions(dataDir / kLogFileName, perms::owner_read | perms::owner_write | perms::others_read);
  call("append_log_file", {{"line", "dos"}});
  EXPECT_EQ(modeOfLog(), perms::owner_read | perms::owner_write);
  // Tightening the mode must not recreate or truncate the file, so the first line is still there.
  EXPECT_EQ(logContent(), "uno\ndos\n");
  ::umask(old);
}

TEST_F(NativeCommandsTest, UnreadableOrInvalidLogReadsAsEmpty) {
  // One invalid byte empties the whole answer; the valid first line is not returned alone.
  writeLog("bien\nmal \xFF\n");
  EXPECT_EQ(call("read_log_file"), Json(""));
  std::filesystem::remove(dataDir / kLogFileName);
  std::filesystem::create_directories(dataDir / kLogFileName);  // a folder where the file should be
  EXPECT_EQ(call("read_log_file"), Json(""));
  // Reading hides the problem as an empty log, but an append reports it, since its line would
  // otherwise be lost silently.
  EXPECT_NE(failure("append_log_file", {{"line", "x"}}), "");
}

TEST_F(NativeCommandsTest, PathErrorFailsBothLogCommands) {
  dataDirError = "No se pudo determinar la carpeta de datos del usuario";
  // Unlike an unreadable file, a data folder that can't be determined is reported by the read too.
  EXPECT_EQ(failure("read_log_file"), dataDirError);
  EXPECT_EQ(failure("append_log_file", {{"line", "x"}}), dataDirError);
  dataDirError.clear();
  call("append_log_file", {{"line", "después"}});  // a later append tries again
  EXPECT_EQ(logContent(), "después\n");
}

// ---------------------------------------------------------------- URL opener

TEST_F(NativeCommandsTest, OpensUrlsThroughTheOpener) {
  EXPECT_EQ(call("openExternalUrl", {{"url", "https://tallix.cl/ayuda"}}), Json(nullptr));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://tallix.cl/ayuda"});
  // The text comes from the fake opener, so the command passed this scheme on and returned the
  // opener's own message.
  EXPECT_EQ(failure("openExternalUrl", {{"url", "mailto:x@y.cl"}}), "sin programa para mailto:x@y.cl");
}

// ---------------------------------------------------------------- native HTTP

TEST_F(NativeCommandsTest, NativeHttpRequestAnswersStatusHeadersAndBody) {
  // An error status such as 422 is still a normal result, not a CommandError. X-Echo sends the
  // request header back to show that it arrived.
  LoopbackServer server([](const LoopbackServer::Request& req) {
    return LoopbackServer::answer(422, "{\"error\":\"Stock insuficiente\"}",
                                  {{"Content-Type", "application/json"}, {"X-Echo", std::string(req["X-Tallix-Client"])}});
  });
  Json res = call("nativeHttpRequest", {{"method", "POST"},
                                        {"url", server.url("/api/sales")},
                                        {"headers", {{"X-Tallix-Client", "desktop"}, {"Content-Type", "application/json"}}},
                                        {"body", "{\"total\":1}"},
                                        {"connectTimeoutMs", 60000}});
  EXPECT_EQ(res["status"], 422);
  EXPECT_EQ(res["statusText"], "Unprocessable Entity");
  EXPECT_EQ(res["url"], server.url("/api/sales"));
  // Response header names are lowercased in the answer: "X-Echo" is found under "x-echo".
  EXPECT_EQ(res["headers"]["x-echo"], "desktop");
  EXPECT_EQ(res["headers"]["content-type"], "application/json");
  EXPECT_EQ(res["body"], "{\"error\":\"Stock insuficiente\"}");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body(), "{\"total\":1}");
}

TEST_F(NativeCommandsTest, NativeHttpRequestChecksEveryHopBeforeConnecting) {
  // Declared before inside, whose handler refers to it, so it is destroyed after it.
  LoopbackServer outside([](const auto&) { return LoopbackServer::answer(200, "fuera"); });
  LoopbackServer inside([&](const LoopbackServer::Request& req) {
    if (req.target() == "/salir") return LoopbackServer::answer(302, "", {{"Location", outside.url("/robar")}});
    if (req.target() == "/mover") return LoopbackServer::answer(301, "", {{"Location", "/destino"}});
    return LoopbackServer::answer(200, "dentro");
  });
  const std::string allowed = inside.url("/");
  // The prefix ends with the slash after the port, so a longer port number starting with the same
  // digits can't match.
  allow = [allowed](const std::string& url) { return url.rfind(allowed, 0) == 0; };
  auto get = [&](const std::string& url) {
    return Json{{"method", "GET"}, {"url", url}, {"headers", Json::object()}, {"body", nullptr}};
  };

  Json moved = call("nativeHttpRequest", get(inside.url("/mover")));
  EXPECT_EQ(moved["status"], 200);
  // The relative Location is resolved against the request, and url reports the final address, not
  // the one asked for.
  EXPECT_EQ(moved["url"], inside.url("/destino"));

  EXPECT_NE(failure("nativeHttpRequest", get(inside.url("/salir"))), "");
  EXPECT_NE(failure("nativeHttpRequest", get(outside.url("/directo"))), "");
  // Counting connections, not requests, shows that both the redirect target and the direct URL
  // were refused before a socket was opened.
  EXPECT_EQ(outside.connections(), 0);
}

TEST_F(NativeCommandsTest, NativeHttpRequestRefusesHeaderAndMethodInjection) {
  LoopbackServer server([](const auto&) { return LoopbackServer::answer(200, "ok"); });
  // A CR LF inside a header value, a header name or the method would start a new line in the
  // request head. The last case has a number as header value, where a string is required.
  const Json cases[] = {
      {{"method", "GET"}, {"url", server.url("/")}, {"headers", {{"X-A", "1\r\nX-Injected: 1"}}}},
      {{"method", "GET"}, {"url", server.url("/")}, {"headers", {{"X-A\r\nX-B", "1"}}}},
      {{"method", "GET / HTTP/1.1\r\nX:"}, {"url", server.url("/")}, {"headers", Json::object()}},
      {{"method", "GET"}, {"url", server.url("/")}, {"headers", {{"X-A", 1}}}},
  };
  for (const auto& c : cases) EXPECT_NE(failure("nativeHttpRequest", c), "") << c.dump();
  EXPECT_EQ(server.connections(), 0);
}

// With a null URL check the commands use the scope from the build settings, which admits only
// https. The loopback server's plain http URL is therefore refused without a connection, although
// the fixture's permissive check would accept it.
TEST(NativeHttpScope, BuildScopeRefusesPlainHttpAtOnce) {
  TestLoop loop;
  Worker worker("native");
  FakePrinters printers;
  FakeVault vault;
  FakeOpener opener;
  HttpClient http;
  LoopbackServer server([](const auto&) { return LoopbackServer::answer(200, "ok"); });
  NativeCommands commands(NativeCommandDeps{worker.executor(), printers, vault, [] { return std::filesystem::path("/tmp"); },
                                            opener, http, nullptr});
  EXPECT_THROW(loop.run(commands.nativeHttpRequest({{"method", "GET"}, {"url", server.url("/api/me")}, {"headers", Json::object()}})),
               CommandError);
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace tallix::shell
