/*
 * Drives a small counter presenter on a test loop and checks what comes out of it: published
 * states, answers to intents and reported failures. A change made through edit() is drawn by
 * view() and reaches the fixture's event sink, while intents travel the other way, from the
 * command table to the presenter that holds the topic. Tests make their changes first and then run
 * the loop, since coroutines, timers and end-of-turn publishes wait for it. Several cases destroy
 * the presenter with work still pending, to see what ends with it.
 */
#include "bridge/presenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_loop.h"

namespace tallix::bridge {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

struct CounterState {
  int count = 0;
  std::string note;
};

// The using-declarations make the base's helpers public so that tests can start timers, tasks and
// guarded callbacks directly. The views field is mutable because view() is const yet counts its
// calls.
class Counter : public Presenter<CounterState> {
 public:
  Counter(Bridge& b, asio::any_io_executor ex, std::string topic = "counter") : Presenter(b, ex, std::move(topic)) {}

  Json view() const override {
    ++views;
    // The count has already gone up, so a draw that fails is counted too.
    if (throwInView) throw std::runtime_error("vista rota");
    return Json{{"count", state().count}, {"note", state().note}};
  }
  void bump() { edit().count++; }
  void add(int by) { edit().count += by; }

  // Waits for `gate`, then counts the resumption and writes its note.
  Task<void> waitFor(std::shared_ptr<Event> gate, std::shared_ptr<int> resumed) {
    auto wait = step(gate->wait());
    co_await std::move(wait);
    // Reached only if step lets the coroutine go on. The counter lives outside the presenter, so a
    // test can still read it once the presenter is gone.
    ++*resumed;
    edit().note = "después";
  }
  // Fails 10 ms of loop time after it starts and never yields its int; the exception passes to
  // whoever awaits it.
  Task<int> failing() {
    auto wait = sleep(10ms);
    co_await std::move(wait);
    throw std::runtime_error("falló el trabajo");
  }

  using Presenter::after;
  using Presenter::every;
  using Presenter::guard;
  using Presenter::own;
  using Presenter::sleep;
  using Presenter::spawn;
  using Presenter::step;

  mutable int views = 0;
  bool throwInView = false;
};

class PresenterTest : public ::testing::Test {
 protected:
  PresenterTest() {
    bridge.setEventSink([this](std::string m) {
      auto j = Json::parse(m);
      // Messages without a topic, such as the ping event, are dropped, so published counts states
      // alone.
      if (j.contains("topic")) published.push_back(j);
    });
    bridge.setUnhandledFailureHandler([this](std::string m) { failures.push_back(m); });
    // The wait handler reads gate and resumed through this at call time, so a test may put a new
    // gate in place before invoking it.
    Intents<Counter>(table, bridge, "counter")
        .add("bump", {}, [](Counter& c, const Json&) { c.bump(); })
        .add("add", {{"by", ArgType::Integer}},
             [](Counter& c, const Json& a) {
               c.add(a.at("by").get<int>());
               return Json(c.state().count);
             })
        .add("wait", {}, [this](Counter& c, const Json&) { return c.waitFor(gate, resumed); });
  }

  TestLoop loop;
  CommandTable table;
  // Built from the loop and the table, so both must stay declared above it.
  Bridge bridge{loop.executor(), table};
  std::vector<Json> published;
  std::vector<std::string> failures;
  std::shared_ptr<Event> gate = std::make_shared<Event>(loop.executor());
  std::shared_ptr<int> resumed = std::make_shared<int>(0);
};


TEST_F(PresenterTest, ChangesOfOneTurnMakeOnePublishAndTheFirstStateNeedsNoAsking) {
  auto c = std::make_unique<Counter>(bridge, loop.executor());
  loop.poll();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["state"], (Json{{"count", 0}, {"note", ""}}));
  // The first state has already been drawn, so the count restarts to cover the next turn alone.
  c->views = 0;
  c->bump();
  c->bump();
  c->add(5);
  EXPECT_EQ(c->views, 0) << "nothing is drawn before the turn ends";
  loop.poll();
  EXPECT_EQ(c->views, 1);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1]["topic"], "counter");
  // The three edits give 1 + 1 + 5 = 7, published once with no state in between.
  EXPECT_EQ(published[1]["state"]["count"], 7);
  loop.poll();
  EXPECT_EQ(published.size(), 2u) << "no change, no publish";
  // An event or a hello flushes first, so the view never sees an older state.
  c->bump();
  bridge.emitEvent("ping", Json::object());
  // No poll has run since the bump: emitEvent itself brought the third publish, with 7 + 1 = 8.
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[2]["state"]["count"], 8);
}

TEST_F(PresenterTest, IntentsReachTheLivePresenterWithTheirArgumentTypes) {
  auto none = loop.run(table.invoke("counter.bump", Json::object()));
  EXPECT_EQ(none, Json()) << "no presenter: null";
  auto first = std::make_unique<Counter>(bridge, loop.executor());
  auto second = std::make_unique<Counter>(bridge, loop.executor());
  EXPECT_EQ(loop.run(table.invoke("counter.add", Json{{"by", 3}})), Json(3));
  EXPECT_EQ(second->state().count, 3) << "the newest presenter of a topic answers";
  EXPECT_EQ(first->state().count, 0);
  // The argument is declared Integer, so the string "3" is refused rather than converted; a
  // missing one is refused as well.
  EXPECT_THROW(loop.run(table.invoke("counter.add", Json{{"by", "3"}})), CommandError);
  EXPECT_THROW(loop.run(table.invoke("counter.add", Json::object())), CommandError);
  second.reset();
  // With the newest presenter gone the topic has nobody to answer, so the result is null, as it
  // was before any existed.
  EXPECT_EQ(loop.run(table.invoke("counter.bump", Json::object())), Json());
  EXPECT_EQ(first->state().count, 0) << "a superseded presenter is not revived";
}

TEST_F(PresenterTest, ACoroutineNeverResumesIntoAGonePresenter) {
  struct Case {
    const char* name;
    bool destroy;
    int resumed;
    const char* note;
  };
  for (const Case& c : {Case{"alive", false, 1, "después"}, Case{"gone", true, 0, ""}}) {
    SCOPED_TRACE(c.name);
    gate = std::make_shared<Event>(loop.executor());
    *resumed = 0;
    auto p = std::make_unique<Counter>(bridge, loop.executor());
    // Through an intent: the view gets null either way, never a failure.
    auto call = loop.start(table.invoke("counter.wait", Json::object()));
    // Takes the handler as far as the closed gate, so that destroying the presenter below catches
    // waitFor suspended.
    loop.poll();
    EXPECT_FALSE(call->done);
    if (c.destroy) p.reset();
    gate->set();
    loop.poll();
    ASSERT_TRUE(call->done);
    EXPECT_FALSE(call->error);
    EXPECT_EQ(*call->value, Json());
    // Only the alive case has a state left to read; the gone case is judged by the resumed
    // counter.
    if (p) {
      EXPECT_EQ(p->state().note, c.note);
    }
    EXPECT_EQ(*resumed, c.resumed);
    EXPECT_TRUE(failures.empty());
  }
}

TEST_F(PresenterTest, TimersSubscriptionsAndCallbacksEndWithThePresenter) {
  auto p = std::make_unique<Counter>(bridge, loop.executor());
  int ticks = 0, once = 0, released = 0, guarded = 0;
  // The timer's callback keeps a copy, so the use count shows whether that callback still exists.
  auto held = std::make_shared<int>(0);
  p->every(1000ms, [&ticks, held] { ++ticks; });
  p->after(1500ms, [&once] { ++once; });
  p->own([&released] { ++released; });
  auto callback = p->guard([&guarded](int by) { guarded += by; });
  // The repeating timer fires at 1000 and 2000 ms and the single one at 1500 ms, hence 2 and 1.
  loop.advance(2000ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(once, 1);
  callback(2);
  EXPECT_EQ(guarded, 2);
  EXPECT_EQ(released, 0);

  p.reset();
  EXPECT_EQ(released, 1);
  loop.poll();  // no time passes: the pending wait ends at once, not at its deadline
  EXPECT_EQ(held.use_count(), 1) << "the repeating timer's coroutine has ended";
  loop.advance(5000ms);
  EXPECT_EQ(ticks, 2);
  // The guarded callback outlives its presenter and does nothing: guarded stays at 2 instead of
  // reaching 4.
  callback(2);
  EXPECT_EQ(guarded, 2);
  EXPECT_TRUE(published.size() >= 1u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(PresenterTest, FailuresOfWorkAndOfTheViewReachTheErrorScreen) {
  auto p = std::make_unique<Counter>(bridge, loop.executor());
  // The presenter comes in as a parameter, not a capture: parameters are kept in the coroutine's
  // frame, while the lambda object is a temporary that dies with this statement.
  p->spawn([](Counter& c) -> Task<void> {
    auto f = c.failing();
    co_await std::move(f);
  }(*p));
  loop.advance(10ms);
  EXPECT_EQ(failures, std::vector<std::string>{"falló el trabajo"});

  p->throwInView = true;
  // The view is drawn again only after a change, so the throw needs this bump to show up.
  p->bump();
  loop.poll();
  EXPECT_EQ(failures.back(), "vista rota");

  // Work spawned just before its presenter goes never starts (its first steps
  // would use the gone presenter), so its failure is nobody's concern.
  failures.clear();
  p->throwInView = false;
  auto started = std::make_shared<int>(0);
  p->spawn([](Counter& c, std::shared_ptr<int> started) -> Task<void> {
    ++*started;
    auto f = c.failing();
    co_await std::move(f);
  }(*p, started));
  p.reset();
  // Twice the 10 ms that failing() sleeps, so a task that had started would have reported its
  // failure by now.
  loop.advance(20ms);
  EXPECT_EQ(*started, 0);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace tallix::bridge
