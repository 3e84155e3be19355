/*
 * Exercises the bridge that carries JSON messages between the page and the program's commands. A
 * message goes through receive, is checked for its form, its caller and its arguments, and only
 * then runs a handler from the command table; the answer returns through the reply callback with
 * the same id. In the other direction, published states wait for the end of the loop's turn, while
 * an event first pushes out the states waiting before it. Work is done on the loop, so a test has
 * to poll it before it can see a reply or a state.
 */
#include "bridge/bridge.h"

#include "bridge/ahead_states.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/json_nesting.h"
#include "support/test_loop.h"

namespace tallix::bridge {
namespace {

using testing::TestLoop;

// One caller and whether it may use the bridge. The caller's two flags say whether it is the main
// window and the main frame, followed by the document's address.
struct PermissionCase {
  const char* name;
  Caller caller;
  bool allowed;
};

TEST(BuiltInDocument, OnlyTheMainFrameOfTheBuiltInOrigin) {
  const std::string origin = "tallix://localhost";
  const std::vector<PermissionCase> cases = {
      {"index", {true, true, "tallix://localhost/index.html"}, true},
      {"bare origin", {true, true, "tallix://localhost"}, true},
      {"query", {true, true, "tallix://localhost?desktop_logout=1"}, true},
      {"fragment", {true, true, "tallix://localhost#x"}, true},
      {"sub frame", {true, false, "tallix://localhost/index.html"}, false},
      {"other window", {false, true, "tallix://localhost/index.html"}, false},
      {"longer host", {true, true, "tallix://localhost.evil/index.html"}, false},
      {"userinfo", {true, true, "tallix://localhost@evil.com/"}, false},
      {"port", {true, true, "tallix://localhost:81/"}, false},
      {"other scheme", {true, true, "https://localhost/"}, false},
      {"remote", {true, true, "https://app.tallix.cl/"}, false},
      {"empty", {true, true, ""}, false},
      {"relative", {true, true, "/index.html"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBuiltInDocument(c.caller, origin), c.allowed) << c.name;
  // An empty origin must allow nobody, not even a caller whose address is equally empty.
  EXPECT_FALSE(isBuiltInDocument({true, true, ""}, ""));
}

// The address with port 41000 begins with the whole text of the origin, port 4100, so comparing
// beginnings alone would accept it.
TEST(BuiltInDocument, HttpOriginKeepsThePort) {
  EXPECT_TRUE(isBuiltInDocument({true, true, "http://127.0.0.1:4100/?secret=ab"}, "http://127.0.0.1:4100"));
  EXPECT_FALSE(isBuiltInDocument({true, true, "http://127.0.0.1:41000/"}, "http://127.0.0.1:4100"));
  EXPECT_FALSE(isBuiltInDocument({true, true, "http://127.0.0.1/"}, "http://127.0.0.1:4100"));
}

// A bridge with three small commands and lists that collect its events, unhandled failures and log
// lines. The bridge is built from the loop and the table, so those two members must stay declared
// before it.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : bridge(loop.executor(), table) {
    bridge.setPermission([](const Caller& c) { return isBuiltInDocument(c, "tallix://localhost"); });
    bridge.setEventSink([this](std::string m) { events.push_back(Json::parse(m)); });
    bridge.setUnhandledFailureHandler([this](std::string m) { unhandled.push_back(m); });
    bridge.setLog([this](const std::string& level, const std::string& category, const std::string& message) {
      logged.push_back(level + " " + category + ": " + message);
    });
    // "text" is required and "count" may be left out, but must be a whole number if given.
    // Counting the runs lets a test prove that a refused message never reached a handler.
    table.add("echo", {{"text", ArgType::String}, {"count", ArgType::Integer, false}},
              [this](const Json& args) -> Task<Json> {
                ++runs;
                co_return args;
              });
    // Throws the kind of failure a command is expected to have. The co_return after the throw is
    // never reached, but it makes the lambda a coroutine, so the exception comes out of the task
    // and not out of the call.
    table.add("failsPlain", {}, [](const Json&) -> Task<Json> {
      throw CommandError("Impresora no encontrada: X");
      co_return Json();
    });
    table.add("failsUnexpected", {}, [](const Json&) -> Task<Json> {
      throw std::runtime_error("boom");
      co_return Json();
    });
  }

  // Sends a message and returns its reply. The callback writes to a local variable, so this suits
  // only commands that finish within the single poll; a missing reply fails the test and gives a
  // null value.
  Json call(const std::string& message, Caller caller = {true, true, "tallix://localhost/index.html"}) {
    std::optional<Json> reply;
    bridge.receive(message, caller, [&](std::string r) { reply = Json::parse(r); });
    loop.poll();
    EXPECT_TRUE(reply.has_value()) << message;
    return reply.value_or(Json());
  }

  TestLoop loop;
  CommandTable table;
  Bridge bridge;
  std::vector<Json> events;
  std::vector<std::string> unhandled;
  std::vector<std::string> logged;
  int runs = 0;
};

TEST_F(BridgeTest, AnswersWithTheHandlersValueAndTheSameId) {
  auto r = call(R"({"id": 7, "cmd": "echo", "args": {"text": "ñandú", "count": 2}})");
  EXPECT_EQ(r, Json::parse(R"({"id": 7, "ok": true, "value": {"text": "ñandú", "count": 2}})"));
  EXPECT_EQ(runs, 1);
}

// Each check has its own text. A foreign caller and an unknown command get the same "not allowed"
// answer, so a foreign page cannot learn which commands exist.
TEST_F(BridgeTest, RefusesBeforeAnythingRuns) {
  struct Case {
    const char* message;
    Caller caller;
    const char* error;
  };
  const Caller ok{true, true, "tallix://localhost/"};
  std::vector<Case> cases = {
      {R"({"id":1,"cmd":"echo","args":{"text":"a"}})", {true, true, "https://evil.example/"}, "Command echo not allowed"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a"}})", {true, false, "tallix://localhost/"}, "Command echo not allowed"},
      {R"({"id":1,"cmd":"nope","args":{}})", ok, "Command nope not allowed"},
      {R"({"id":1,"cmd":"echo","args":{}})", ok, "missing required key text for command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":5}})", ok, "invalid type for key text of command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":"2"}})", ok, "invalid type for key count of command echo"},
      {R"({"id":1,"cmd":"echo","args":[1]})", ok, "invalid args for command echo"},
      // Numbers no whole-number argument can take never reach a handler.
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":1e20}})", ok, "invalid type for key count of command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":-1e20}})", ok, "invalid type for key count of command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":1e308}})", ok, "invalid type for key count of command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":99999999999999999999}})", ok,
       "invalid type for key count of command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":"NaN"}})", ok, "invalid type for key count of command echo"},
      {R"({"id":1,"cmd":"echo","args":{"text":"a","count":NaN}})", ok, "invalid message"},
      {R"({"id":1,"args":{}})", ok, "invalid message"},
      {R"(not json)", ok, "invalid message"},
  };
  // Four hundred nines overflow even a double: the message is not read at all.
  const std::string nines = R"({"id":1,"cmd":"echo","args":{"text":"a","count":)" + std::string(400, '9') + "}}";
  // The case keeps only a pointer to the characters, so the string has to stay a named variable
  // that lives until the loop below has finished.
  cases.push_back({nines.c_str(), ok, "invalid message"});
  for (const auto& c : cases) {
    auto r = call(c.message, c.caller);
    EXPECT_EQ(r["ok"], false) << c.message;
    EXPECT_EQ(r["error"], c.error) << c.message;
    EXPECT_TRUE(r["error"].is_string()) << "a failure is a bare text";
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(unhandled.empty());
}

TEST_F(BridgeTest, MessagesNestedPastTheLimitAreRefusedWithABareText) {
  // The message and its args are two levels of their own.
  for (const auto& c : nestingCases(2)) {
    // The count is compared with its value before this call because accepted cases keep raising
    // it. As the message takes two levels, 62 nested arrays reach the limit of 64 and 63 exceed
    // it.
    const int before = runs;
    auto r = call(R"({"id":5,"cmd":"echo","args":{"text":"a","extra":)" + nestedArrays(c.levels) + "}}");
    EXPECT_EQ(r["ok"], c.accepted) << c.levels;
    EXPECT_EQ(runs, before + (c.accepted ? 1 : 0));
    if (!c.accepted) {
      EXPECT_EQ(r["error"], "message nested deeper than 64 levels");
    }
  }
  EXPECT_TRUE(unhandled.empty());
}

// Without a permission function the bridge refuses, so forgetting to set one cannot open it to
// every page.
TEST_F(BridgeTest, WithoutAPermissionSetNothingIsAllowed) {
  bridge.setPermission(nullptr);
  auto r = call(R"({"id":2,"cmd":"echo","args":{"text":"a"}})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(runs, 0);
}

// Both failures reach the page as a plain text, but only the unexpected one also goes to the
// unhandled-failure handler. The command without "args" shows that they may be left out when none
// is required.
TEST_F(BridgeTest, HandlerFailuresBecomeFailureReplies) {
  auto plain = call(R"({"id":3,"cmd":"failsPlain"})");
  EXPECT_EQ(plain, Json::parse(R"({"id":3,"ok":false,"error":"Impresora no encontrada: X"})"));
  EXPECT_TRUE(unhandled.empty()) << "an expected command failure is not an application error";

  auto unexpected = call(R"({"id":4,"cmd":"failsUnexpected"})");
  EXPECT_EQ(unexpected, Json::parse(R"({"id":4,"ok":false,"error":"boom"})"));
  EXPECT_EQ(unhandled, std::vector<std::string>{"boom"});
}

// Text from elsewhere may hold bytes that are not valid UTF-8, which the JSON library refuses to
// write by default. All four ways out are tried: a failure, a value, a published state and an
// event.
TEST_F(BridgeTest, TextThatIsNotUtf8IsReplacedNotAnErrorScreen) {
  // A Latin-1 proxy page inside a server message: "Conexi\xf3n" with a bare ó byte.
  const std::string latin1 = "Conexi\xf3n rechazada";
  const std::string shown = "Conexi\xef\xbf\xbdn rechazada";  // U+FFFD in its place
  table.add("failsLatin1", {}, [latin1](const Json&) -> Task<Json> {
    throw CommandError(latin1);
    co_return Json();
  });
  table.add("answersLatin1", {}, [latin1](const Json&) -> Task<Json> { co_return Json{{"error", latin1}}; });

  bridge.publish("sale", Json{{"error", latin1}});
  bridge.emitEvent("toast", Json{{"text", latin1}});
  loop.poll();
  EXPECT_EQ(call(R"({"id":1,"cmd":"failsLatin1"})")["error"], shown);
  EXPECT_EQ(call(R"({"id":2,"cmd":"answersLatin1"})")["value"]["error"], shown);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["state"]["error"], shown);
  EXPECT_EQ(events[1]["text"], shown);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(unhandled.empty()) << unhandled.front();
}

// The command is not in this fixture's table: the bridge answers it itself and hands the page's
// error to the same handler as an unexpected failure.
TEST_F(BridgeTest, RenderFailureReachesTheUnhandledHandler) {
  auto r = call(R"({"id":5,"cmd":"view.renderFailed","args":{"message":"TypeError: x"}})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(unhandled, std::vector<std::string>{"TypeError: x"});
}

// A renamed intent or a wrong argument is a fault of the view: written to the
// diagnostic log, once, whether the bridge or the view notices it.
TEST_F(BridgeTest, RefusalsOfTheViewAreLoggedOnce) {
  struct Case {
    const char* message;
    Caller caller;
    std::vector<std::string> logged;
  };
  const Caller ok{true, true, "tallix://localhost/"};
  const Caller foreign{true, true, "https://evil.example/"};
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"sale.renamed","args":{}})", ok, {"error bridge: Intención desconocida: sale.renamed"}},
      {R"({"id":2,"cmd":"echo","args":{}})", ok,
       {"error bridge: Argumentos inválidos para echo: missing required key text for command echo"}},
      {R"({"id":3,"cmd":"echo","args":{"text":5}})", ok,
       {"error bridge: Argumentos inválidos para echo: invalid type for key text of command echo"}},
      {R"({"id":4,"args":{}})", ok, {"error bridge: Mensaje inválido de la vista"}},
      // A page that asks before the window took its address is refused quietly.
      {R"({"id":5,"cmd":"sale.renamed","args":{}})", foreign, {}},
      {R"({"id":6,"cmd":"echo","args":{"text":"a"}})", ok, {}},
      // The view reports the refusal of call 1: logged already.
      {R"({"id":7,"cmd":"view.callRefused","args":{"id":1,"cmd":"sale.renamed","error":"Command sale.renamed not allowed"}})",
       ok, {}},
      // A refusal the bridge did not log (a command's own failure).
      {R"({"id":8,"cmd":"view.callRefused","args":{"id":6,"cmd":"echo","error":"Sin impresora"}})", ok,
       {"error bridge: La vista recibió un rechazo de echo: Sin impresora"}},
  };
  // The order of the cases matters. The log is cleared each time but the bridge is not, and the
  // report with id 7 stays silent only because the refusal of call 1 was logged earlier in this
  // loop.
  for (const auto& c : cases) {
    logged.clear();
    call(c.message, c.caller);
    EXPECT_EQ(logged, c.logged) << c.message;
  }
  EXPECT_TRUE(unhandled.empty()) << "a refusal is not the error screen";

  // A new page numbers its calls again: its call 1 is not the old page's.
  call(R"({"id":1,"cmd":"bridge.hello"})");
  // The hello has made the bridge forget the refusals it had logged. The same id 1 now belongs to
  // the new page, so its report must be written.
  logged.clear();
  call(R"({"id":2,"cmd":"view.callRefused","args":{"id":1,"cmd":"root.retry","error":"x"}})");
  EXPECT_EQ(logged, std::vector<std::string>{"error bridge: La vista recibió un rechazo de root.retry: x"});
}

// Three publishes make two messages: within a turn the later state of a topic replaces the
// earlier, so n = 1 is never sent. The messages are sorted by topic because their order is not
// what is tested here.
TEST_F(BridgeTest, PublishesOncePerTopicPerTurnWithIncreasingRev) {
  bridge.publish("sale", Json{{"n", 1}});
  bridge.publish("sale", Json{{"n", 2}});
  bridge.publish("root", Json{{"screen", "loading"}});
  EXPECT_TRUE(events.empty()) << "nothing leaves before the turn ends";
  loop.poll();
  ASSERT_EQ(events.size(), 2u);
  std::map<std::string, Json> byTopic;
  for (auto& e : events) byTopic[e["topic"]] = e;
  EXPECT_EQ(byTopic["sale"]["state"], Json({{"n", 2}}));
  EXPECT_EQ(byTopic["root"]["state"], Json({{"screen", "loading"}}));
  // Revisions are counted across topics, so the next one must be greater than the larger of these
  // two.
  auto firstRev = std::max(byTopic["sale"]["rev"].get<int>(), byTopic["root"]["rev"].get<int>());

  bridge.publish("sale", Json{{"n", 3}});
  loop.poll();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["topic"], "sale");
  EXPECT_GT(events[2]["rev"].get<int>(), firstRev);
}

TEST_F(BridgeTest, ABatchingSinkGetsTheStatesOfOneTurnAsOneArray) {
  // The second argument tells the bridge that this sink takes several states in one message.
  bridge.setEventSink([this](std::string m) { events.push_back(Json::parse(m)); }, true);
  bridge.publish("sale", Json{{"n", 1}});
  bridge.publish("saleResults", Json{{"rows", Json::array({3, 1})}});
  loop.poll();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].is_array());
  ASSERT_EQ(events[0].size(), 2u);
  EXPECT_EQ(events[0][0]["topic"], "sale");
  EXPECT_EQ(events[0][1]["topic"], "saleResults");
  EXPECT_LT(events[0][0]["rev"].get<int>(), events[0][1]["rev"].get<int>());
  // One state alone, and an event, go as they are.
  bridge.publish("sale", Json{{"n", 2}});
  bridge.emitEvent("print", Json{{"text", "hola"}});
  // Three without another poll: the array from before, then the waiting state, which the event
  // pushes out ahead of itself, and then the event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["state"], Json({{"n", 2}}));
  EXPECT_EQ(events[2]["event"], "print");
}

// A page that starts late, or starts again, gets the present state of each topic in the answer to
// its hello, including one not yet sent.
TEST_F(BridgeTest, HelloReplaysTheLastStateOfEveryTopic) {
  bridge.publish("root", Json{{"screen", "loading"}});
  loop.poll();
  bridge.publish("root", Json{{"screen", "signIn"}});
  bridge.publish("sale", Json{{"n", 1}});  // still pending when the view says hello
  auto r = call(R"({"id":9,"cmd":"bridge.hello"})");
  ASSERT_EQ(r["ok"], true);
  auto states = r["value"]["states"];
  ASSERT_EQ(states.size(), 2u);
  std::map<std::string, Json> byTopic;
  for (auto& s : states) byTopic[s["topic"]] = s;
  EXPECT_EQ(byTopic["root"]["state"]["screen"], "signIn");
  EXPECT_EQ(byTopic["sale"]["state"]["n"], 1);
  EXPECT_GT(byTopic["root"]["rev"].get<int>(), 0);
  // Each replayed rev equals the one pushed for that state.
  bool pushed = false;
  // The revisions must agree because the same state can reach the page twice, once in the hello's
  // answer and once as a message.
  for (auto& e : events) {
    if (e["topic"] == "root" && e["state"]["screen"] == "signIn") {
      pushed = true;
      EXPECT_EQ(e["rev"], byTopic["root"]["rev"]);
    }
  }
  EXPECT_TRUE(pushed);
}

// Each state names the last call handled before it was made. A page can thus tell that a state
// does not yet reflect what the user has typed since.
TEST_F(BridgeTest, StatesCarryTheLastCallTakenUpAndAPageStartsAgainAtHello) {
  table.add("setText", {{"text", ArgType::String}}, [this](const Json& args) -> Task<Json> {
    bridge.publish("form", args);
    co_return Json();
  });
  call(R"({"id": 5, "cmd": "setText", "args": {"text": "4"}})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.back()["state"]["text"], "4");
  EXPECT_EQ(events.back()["handled"], 5);

  // Made before call 6 arrived: it still says 5.
  bridge.publish("form", Json{{"text", ""}});
  call(R"({"id": 6, "cmd": "setText", "args": {"text": "40"}})");
  // The empty state and the one from call 6 belong to the same topic and turn, yet both are sent.
  // Merged into one, or marked with 6, the older state would pass for the answer to call 6.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["state"]["text"], "");
  EXPECT_EQ(events[1]["handled"], 5);
  EXPECT_EQ(events[2]["state"]["text"], "40");
  EXPECT_EQ(events[2]["handled"], 6);

  // A new page numbers its calls from 1 again, starting with its hello.
  auto hello = call(R"({"id": 1, "cmd": "bridge.hello"})");
  EXPECT_EQ(hello["value"]["states"][0]["handled"], 1);
  call(R"({"id": 2, "cmd": "setText", "args": {"text": "7"}})");
  EXPECT_EQ(events.back()["handled"], 2);
}

TEST_F(BridgeTest, EventsFollowTheStatesPublishedBeforeThem) {
  bridge.publish("sale", Json{{"n", 1}});
  bridge.emitEvent("print", Json{{"text", "hola"}});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["topic"], "sale");
  EXPECT_EQ(events[1], Json::parse(R"({"event":"print","text":"hola"})"));
  loop.poll();
  EXPECT_EQ(events.size(), 2u) << "a flushed state is not sent twice";
}

TEST_F(BridgeTest, RepliesFromAnotherThreadAreHandledOnTheLoop) {
  std::optional<Json> reply;
  std::thread t([&] {
    bridge.receive(R"({"id":"x","cmd":"echo","args":{"text":"t"}})", {true, true, "tallix://localhost/"},
                   [&](std::string r) { reply = Json::parse(r); });
  });
  // Once joined, receive has returned on the other thread, and the reply is still missing. The
  // command runs only when the loop is polled, so handlers need no locking against each other.
  t.join();
  EXPECT_FALSE(reply.has_value());
  loop.poll();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], "x");
  EXPECT_EQ((*reply)["value"]["text"], "t");
}

// States worked out in advance for keys the user may press next are sent as differences from the
// last real state. The page can use them only with the state they were computed from, which
// "basis" names by its revision.
TEST_F(BridgeTest, StatesAheadStartFromTheStatesSentAndHoldWhatDiffers) {
  // Finds the newest message of a topic by searching backwards, or gives a null value if there is
  // none.
  auto last = [this](const std::string& topic) -> Json {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["topic"] == topic) return *it;
    return Json();
  };
  std::vector<std::string> asked;
  AheadStates ahead(bridge, loop.executor(), "fieldAhead", {"field"}, [&](const std::string& key) {
    asked.push_back(key);
    return Json{{"field", Json{{"text", key}, {"length", key.size()}}}};
  });

  bridge.publish("field", Json{{"text", "ab"}, {"length", 2}, {"other", "x"}});
  ahead.restart({"a", "abc"});
  // Replaces the first list within the same turn, so "a" is never computed. In the result "abc"
  // differs in both fields, while "ab" equals the published state and leaves an empty object.
  ahead.restart({"abc", "ab"});  // work under way is dropped
  loop.poll();
  EXPECT_EQ(asked, (std::vector<std::string>{"abc", "ab"}));
  Json sent = last("fieldAhead");
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["state"]["basis"], Json({{"field", last("field")["rev"]}}));
  EXPECT_EQ(sent["state"]["entries"], Json::parse(R"({"abc": {"field": {"text": "abc", "length": 3}}, "ab": {"field": {}}})"));

  // Started before the field's next state is flushed: from that state.
  ahead.restart({"ab"});
  bridge.publish("field", Json{{"text", "abc"}, {"length", 3}, {"other", "x"}});
  loop.poll();
  EXPECT_EQ(last("fieldAhead")["state"]["basis"], Json({{"field", last("field")["rev"]}}));
  EXPECT_EQ(last("fieldAhead")["state"]["entries"], Json::parse(R"({"ab": {"field": {"text": "ab", "length": 2}}})"));

  // No keys, or a topic never sent: nothing goes out.
  const size_t before = events.size();
  ahead.restart({});
  loop.poll();
  // With no state of "never" sent there is no revision to serve as the basis, so the differences
  // would have nothing to refer to.
  AheadStates unsent(bridge, loop.executor(), "otherAhead", {"never"}, [](const std::string&) { return Json::object(); });
  unsent.restart({"x"});
  loop.poll();
  EXPECT_EQ(events.size(), before);
}

}  // namespace
}  // namespace tallix::bridge
