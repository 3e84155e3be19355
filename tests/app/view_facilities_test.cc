/*
 * Plays the view's part for ViewClipboard on a virtual clock: copy requests leave as bridge
 * events, and answers come back as a command carrying the request's id. It covers a request that
 * times out and one answered in time.
 */
#include "app/view_facilities.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_loop.h"

namespace tallix::app {
namespace {

using namespace std::chrono_literals;
using tallix::testing::TestLoop;

TEST(ViewClipboard, ATimedOutRequestLeavesNothingWaitingAndALateAnswerIsIgnored) {
  TestLoop loop;
  bridge::CommandTable table;
  bridge::Bridge bridge(loop.executor(), table);
  bridge.setPermission([](const bridge::Caller&) { return true; });
  std::vector<Json> events;
  bridge.setEventSink([&](std::string m) { events.push_back(Json::parse(m)); });
  ViewClipboard clipboard(bridge, loop.executor());
  clipboard.registerCommands(table);
  auto answer = [&](std::int64_t id, bool ok) {
    bridge.receive(Json{{"id", 1}, {"cmd", "view.clipboardResult"}, {"args", {{"requestId", id}, {"ok", ok}}}}.dump(),
                   {true, true, "tallix://localhost/"}, [](std::string) {});
    loop.poll();
  };

  auto unanswered = loop.start(clipboard.setText("hola"));
  // The limit is 5000 ms: still pending at 4999, finished with false one millisecond later.
  loop.advance(4999ms, 100ms);
  EXPECT_FALSE(unanswered->done);
  loop.advance(1ms);
  ASSERT_TRUE(unanswered->done);
  EXPECT_FALSE(*unanswered->value);
  answer(1, true);  // too late: nothing is there any more
  // Nothing of the request is left waiting on the loop.
  loop.io.restart();
  // After restart, poll stops the context again only if no work is outstanding, so a forgotten
  // timer would show here.
  loop.io.poll();
  EXPECT_TRUE(loop.io.stopped());

  auto answered = loop.start(clipboard.setText("chao"));
  loop.poll();
  // The first event belongs to the timed-out request, whose id 1 is not used again.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], Json({{"event", "copyToClipboard"}, {"requestId", 2}, {"text", "chao"}}));
  answer(2, true);
  ASSERT_TRUE(answered->done);
  EXPECT_TRUE(*answered->value);
}

}  // namespace
}  // namespace tallix::app
