/*
 * Exercises the coroutine helpers for sleeping, racing against a limit, sharing one running pass
 * and handing work to another thread. Most tasks are started on a TestLoop and virtual time is
 * then moved by hand, so done, value and error can be checked at an exact millisecond. The offload
 * test instead compares the ids of real threads.
 */
#include <gtest/gtest.h>

#include "support/test_loop.h"

namespace tallix {
using testing::TestLoop;
using namespace std::chrono_literals;

TEST(Async, TimersFireOnlyWhenVirtualTimeReachesThem) {
  TestLoop loop;
  auto r = loop.start([]() -> Task<int> {
    co_await sleepFor(5000ms);
    co_return 7;
  }());
  // At 4999 ms the sleep must still hold; 1 ms more reaches 5000 exactly, which already counts as
  // due.
  loop.advance(4999ms);
  EXPECT_FALSE(r->done);
  loop.advance(1ms);
  ASSERT_TRUE(r->done);
  EXPECT_EQ(*r->value, 7);
}

TEST(Async, RaceTimeoutLeavesTheLoserRunning) {
  TestLoop loop;
  bool finished = false;
  auto slow = [&]() -> Task<int> {
    co_await sleepFor(8000ms);
    finished = true;
    co_return 1;
  };
  // The limit of 5000 ms beats the sleep of 8000 ms, so the race ends with an empty optional and
  // no error. The loser still writes finished at 5000 + 3000 = 8000 ms, so what it captures by
  // reference must live that long.
  auto r = loop.start(raceTimeout<int>(slow(), 5000ms));
  loop.advance(5000ms);
  ASSERT_TRUE(r->done);
  EXPECT_FALSE(r->value->has_value());
  EXPECT_FALSE(finished);
  loop.advance(3000ms);
  EXPECT_TRUE(finished);  // the late answer still happened, only unused

  auto fast = loop.start(raceTimeout<int>([]() -> Task<int> { co_await sleepFor(10ms); co_return 3; }(), 5000ms));
  loop.advance(10ms);
  ASSERT_TRUE(fast->done);
  EXPECT_EQ(fast->value->value(), 3);
}

TEST(Async, RaceTimeoutPassesFailuresOn) {
  TestLoop loop;
  auto r = loop.start(raceTimeout<int>([]() -> Task<int> {
    co_await sleepFor(1ms);
    throw std::runtime_error("boom");
  }(), 100ms));
  loop.advance(1ms);
  ASSERT_TRUE(r->done);
  EXPECT_TRUE(r->error);
}

TEST(Async, SingleFlightSharesTheRunningPass) {
  TestLoop loop;
  SingleFlight<int> flight;
  int starts = 0;
  auto pass = [&]() -> Task<int> {
    ++starts;
    co_await sleepFor(100ms);
    // Reading the count after the sleep exposes a second start: had both callers begun a pass,
    // each would return 2.
    co_return starts;
  };
  auto a = loop.start(flight.run(pass));
  auto b = loop.start(flight.run(pass));
  loop.poll();
  EXPECT_TRUE(flight.running());
  loop.advance(100ms);
  ASSERT_TRUE(a->done && b->done);
  EXPECT_EQ(*a->value, 1);
  EXPECT_EQ(*b->value, 1);
  EXPECT_FALSE(flight.running());
  // Once the pass has ended its result is not kept, so this call starts another one.
  auto c = loop.start(flight.run(pass));
  loop.advance(100ms);
  EXPECT_EQ(*c->value, 2);
}

TEST(Async, SingleFlightReleasesTheGuardAfterAFailure) {
  TestLoop loop;
  SingleFlight<int> flight;
  auto r = loop.start(flight.run([]() -> Task<int> { co_await sleepFor(1ms); throw std::runtime_error("x"); }));
  loop.advance(1ms);
  ASSERT_TRUE(r->done);
  EXPECT_TRUE(r->error);
  EXPECT_FALSE(flight.running());
}

TEST(Async, OffloadRunsOnTheWorkerAndComesBack) {
  TestLoop loop;
  Worker worker("test");
  auto home = std::this_thread::get_id();
  std::thread::id ran;
  int v = loop.run(offload(worker.executor(), [&] { ran = std::this_thread::get_id(); return 41; }));
  EXPECT_EQ(v, 41);
  EXPECT_NE(ran, home);
  EXPECT_THROW(loop.run(offload(worker.executor(), []() -> int { throw std::runtime_error("db"); })),
               std::runtime_error);
  loop.run(offload(worker.executor(), [] {}));
}

}  // namespace tallix
