// The cash-expenses screen against the real devserver: the form's refusals
// (offline among them), the expense posted with and without a register, and
// the list of the last seven local calendar days.
#include <cstdlib>
#include <stdexcept>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/expenses_presenter.h"
#include "runtime/es_format.h"

namespace tallix::backoffice {
namespace {

using testing::BackofficeScreenTest;
using testing::outOfRangeTexts;
using namespace std::chrono_literals;

// Opens the expenses screen with a choice of login, branch and API call, and collects the shift
// entries it hands out. The `online` member is asked at each call, so a test can go offline with
// the screen open.
class ExpensesScreen : public BackofficeScreenTest {
 protected:
  std::vector<pos::ShiftEntry> shiftEntries;
  void SetUp() override {
    // The server dates expenses by its own clock: run the virtual one from today.
    Clock::useVirtualTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  }

  // Without an `api` the calls go through the recording apiCall(). The settle at the end lets the
  // screen's first requests finish, so tests start from a loaded register and list.
  std::unique_ptr<ExpensesPresenter> open(const std::string& login, const std::string& branchId,
                                          core::ApiCall api = nullptr) {
    auto session = signIn(login, branchId);
    auto screen = std::make_unique<ExpensesPresenter>(
        ExpensesPresenterDeps{bridge, loop.executor(), session, api ? std::move(api) : apiCall(),
                              [] { return std::string("device-test"); }, [this] { return online; },
                              [this](pos::ShiftEntry e) { shiftEntries.push_back(std::move(e)); }});
    loop.settle();
    return screen;
  }

  // Asks the server directly, so this request does not appear among the screen's recorded calls.
  Json serverExpenses(const std::string& branchId) {
    return server.request("GET", "/api/cash-expenses?branchId=" + branchId, "", token).json();
  }

  bool online = true;
};

TEST(ExpensesRules, SevenLocalCalendarDaysAndTheAmountAsPesos) {
  const char* before = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. The old zone is put back below,
  // so that later tests in the process do not run in Santiago time.
  std::string saved = before ? before : "";
  setenv("TZ", "America/Santiago", 1);
  std::int64_t now = 0;
  ASSERT_TRUE(parseIsoUtc("2026-03-02T02:30:00.000Z", now));  // 23:30 on 1 March in Santiago
  // Santiago is three hours behind UTC here, so the range ends on 1 March although it is already 2
  // March in UTC. It starts seven days before that, on 22 February.
  EXPECT_EQ(expensesPath("br-centro", now), "/api/cash-expenses?branchId=br-centro&from=2026-02-22&to=2026-03-01");
  if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");

  // A dot groups thousands and a comma starts decimals, so "1.234,5" is 1234.5 and rounds to 1235.
  // Zero, empty text and stray letters give no amount, and 1000000000 is the largest one accepted.
  struct Row {
    const char* text;
    std::optional<std::int64_t> pesos;
  } rows[] = {{"4000", 4000},           {"4.000", 4000},       {"1.234,5", 1235},          {"0", std::nullopt},
              {"", std::nullopt},       {"12a", std::nullopt}, {"1000000000", 1000000000}, {"1000000001", std::nullopt},
              {"99999999999999999999", std::nullopt},          {"1e308", std::nullopt},    {"nan", std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(expenseAmount(row.text), row.pesos) << row.text;
}

TEST_F(ExpensesScreen, TheFormRefusesWithoutSendingAnything) {
  auto screen = open("cajero", "br-centro");
  // The field drops everything but digits as it is set: "4.000" becomes 4000 and "12a3" becomes
  // 123.
  screen->setAmount("4.000");
  EXPECT_EQ(screen->state().amount, "4000");
  screen->setAmount("12a3");
  EXPECT_EQ(screen->state().amount, "123");

  // An empty field is only marked, by its name in `invalid` and with no error text. A filled but
  // unusable one gets a message and no mark. The offline row is otherwise valid, so only the
  // connection can refuse it.
  struct Row {
    const char* amount;
    const char* reason;
    bool online;
    const char* error;
    const char* invalid;
  } rows[] = {
      {"", "Uber", true, "", "amount"},
      {"4000", "", true, "", "reason"},
      {"0", "Uber", true, "Ingresa un monto válido", ""},
      {"4000", "   ", true, "El motivo es obligatorio (ej. Uber, vuelto, insumos)", ""},
      {"4000", "Uber", false, "Necesitas internet para registrar un gasto (así el dueño recibe la notificación).", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.amount) + "/" + row.reason);
    // All rows use the same screen, so the third row also shows that the mark left by the second
    // is taken away.
    online = row.online;
    screen->setAmount(row.amount);
    screen->setReason(row.reason);
    loop.run(screen->submit());
    EXPECT_EQ(screen->state().error, row.error);
    EXPECT_EQ(screen->view()["invalid"], row.invalid);
    EXPECT_EQ(screen->state().amount, row.amount) << "the fields keep their values";
  }
  EXPECT_TRUE(sentTo("POST", "/api/cash-expenses").empty());
  EXPECT_TRUE(serverExpenses("br-centro").empty()) << "nothing stored, nothing queued";
}

TEST_F(ExpensesScreen, AmountsPastAnyRecordAreRefusedThroughTheBridgeAndNothingIsSent) {
  auto screen = open("cajero", "br-centro");
  ExpensesPresenter::registerIntents(table, bridge);
  for (const auto& typed : testing::outOfRangeTexts()) {
    // The field keeps digits only: 1e308 is 1308 there, an amount a till may spend.
    if (typed.find('e') != std::string::npos) continue;
    SCOPED_TRACE(typed.substr(0, 24));
    EXPECT_EQ(intent("expenses.setAmount", {{"text", typed}})["ok"], true);
    intent("expenses.setReason", {{"text", "Uber"}});
    EXPECT_EQ(intent("expenses.submit")["ok"], true);
    // NaN has no digits, so the field ends up empty and is marked as missing. The other texts
    // leave twenty digits or more, even the negative one, which loses its sign, and are far above
    // the limit of 1000000000.
    if (typed == "NaN") {
      EXPECT_EQ(screen->view()["invalid"], "amount");
    } else {
      EXPECT_EQ(screen->state().error, "Ingresa un monto válido");
    }
  }
  EXPECT_TRUE(sentTo("POST", "/api/cash-expenses").empty());
  EXPECT_TRUE(serverExpenses("br-centro").empty());
}

TEST_F(ExpensesScreen, PostedWithTheTillsRegisterAndListed) {
  auto screen = open("cajero", "br-centro");
  // Asserted rather than expected, because the id is dereferenced for the body comparison below.
  ASSERT_TRUE(screen->state().registerId.has_value());
  EXPECT_EQ(screen->view()["listTitle"], "Últimos 7 días · Sucursal Centro");
  EXPECT_EQ(screen->view()["list"]["text"], "Sin gastos registrados en esta sucursal.");
  auto lists = sentTo("GET", "/api/cash-expenses?");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].path, expensesPath("br-centro", Clock::wallNowMs()));

  screen->setAmount("4.000");
  screen->setReason("  Uber para ir a buscar mercadería ");
  loop.run(screen->submit());
  auto posted = sentTo("POST", "/api/cash-expenses");
  ASSERT_EQ(posted.size(), 1u);
  // Comparing the whole body also catches extra fields. The amount goes out as a number and the
  // reason without its outer blanks.
  EXPECT_EQ(posted[0].body, (Json{{"branchId", "br-centro"},
                                  {"registerId", *screen->state().registerId},
                                  {"amount", 4000},
                                  {"reason", "Uber para ir a buscar mercadería"}}));
  EXPECT_EQ(screen->state().success, "Gasto de $4.000 registrado. El dueño fue notificado.");
  // The entry is handed over once, with the amount as a positive figure.
  ASSERT_EQ(shiftEntries.size(), 1u) << "the cash that left the drawer, for the shift";
  EXPECT_EQ(shiftEntries[0].kind, "expense");
  EXPECT_EQ(shiftEntries[0].cash, 4000);
  EXPECT_EQ(screen->state().amount, "");
  EXPECT_EQ(screen->state().reason, "");
  EXPECT_FALSE(screen->state().saving);

  // The test has not called loadList, so the row can only come from the screen's own reload.
  Json rows = screen->view()["list"]["rows"];
  ASSERT_EQ(rows.size(), 1u) << "the list reloaded after the registration";
  EXPECT_EQ(rows[0]["reason"], "Uber para ir a buscar mercadería");
  EXPECT_EQ(rows[0]["amount"], "$4.000");
  const std::string meta = rows[0]["meta"];
  // Only the start is compared, since the time that follows depends on when the test runs.
  EXPECT_EQ(meta.rfind("Felipe González · Caja 1 · ", 0), 0u) << meta;
  EXPECT_EQ(server.devView("notifications")["notifications"].size(), 1u) << "the owner was told";
}

TEST_F(ExpensesScreen, WithoutARegisterTheExpenseGoesAgainstNone) {
  auto screen = open("cajera", "br-nunoa");  // Ñuñoa has no register
  EXPECT_FALSE(screen->state().registerId.has_value());
  screen->setAmount("2500");
  screen->setReason("Vuelto");
  loop.run(screen->submit());
  auto posted = sentTo("POST", "/api/cash-expenses");
  ASSERT_EQ(posted.size(), 1u);
  // The branch has no register, and the expense is still accepted with a null in its place.
  EXPECT_TRUE(posted[0].body["registerId"].is_null());
  EXPECT_EQ(screen->state().error, "");
  Json rows = screen->view()["list"]["rows"];
  ASSERT_EQ(rows.size(), 1u);
  const std::string meta = rows[0]["meta"];
  // Equal first and last positions mean there is no second separator. With a register the line has
  // two, as in "Felipe González · Caja 1 · ".
  EXPECT_EQ(meta.find(" · "), meta.rfind(" · ")) << "only the name and the time: " << meta;

  // A list answer that is not a list, and a refused registration.
  server.addFault({{"method", "GET"}, {"path", "/api/cash-expenses"}, {"status", 200}, {"body", "{}"}, {"count", 1}});
  // The list fault above waits for loadList below: a refused registration does not reload the
  // list, so it leaves that one-time fault unused.
  server.addFault({{"method", "POST"}, {"path", "/api/cash-expenses"}, {"status", 503}, {"count", 1}});
  screen->setAmount("100");
  screen->setReason("Insumos");
  loop.run(screen->submit());
  EXPECT_EQ(screen->state().error, "Falla simulada por el servidor de desarrollo.");
  EXPECT_EQ(screen->state().amount, "100");
  loop.run(screen->loadList());
  // The object is treated as an empty list, and the expense listed before is no longer shown.
  EXPECT_EQ(screen->view()["list"]["text"], "Sin gastos registrados en esta sucursal.");
}

TEST_F(ExpensesScreen, AFailureWithoutAServerMessageShowsTheScreensOwnText) {
  // No answer of the server's own: a failure that is no ApiError, and an ApiError without a message.
  const std::vector<std::function<void()>> failures{[] { throw std::runtime_error("respuesta ilegible"); },
                                                    [] { throw core::ApiError("", 400); }};
  // Both kinds of failure must end in the same text, with the form ready for another try.
  for (size_t f = 0; f < failures.size(); ++f) {
    bool failing = false;
    core::ApiCall inner = apiCall();
    // Fails in place of the real call, so the post reaches neither the record nor the server. The
    // lambda refers to `failing` and `inner`, which are declared before the screen and so outlive
    // it.
    auto screen = open("cajero", "br-centro", [&](std::string path, core::ApiOptions options) -> Task<std::optional<Json>> {
      if (failing && options.method == "POST" && path == "/api/cash-expenses") failures[f]();
      co_return co_await inner(std::move(path), std::move(options));
    });
    // Switched on only now, so that opening the screen works normally.
    failing = true;
    screen->setAmount("1500");
    screen->setReason("Insumos");
    loop.run(screen->submit());
    EXPECT_EQ(screen->state().error, "No se pudo registrar el gasto") << "failure " << f;
    EXPECT_EQ(screen->state().success, "") << "failure " << f;
    EXPECT_EQ(screen->state().amount, "1500") << "the fields keep their values";
    EXPECT_EQ(screen->state().reason, "Insumos");
    EXPECT_FALSE(screen->state().saving);
  }
  // Checked after both rounds, as the server keeps its data between them.
  EXPECT_TRUE(serverExpenses("br-centro").empty());
}

}  // namespace
}  // namespace tallix::backoffice
