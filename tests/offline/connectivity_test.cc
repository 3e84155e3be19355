/*
 * Drives Connectivity and OnlineRunner on a virtual clock, so waits of minutes take no real time.
 * Connectivity takes its first state from the system report and then follows later signals after a
 * delay, 120 ms to go offline and 800 ms to go online, with a newer signal replacing the one still
 * waiting. OnlineRunner calls a job once per period and skips the tick when the caller's online
 * test says no.
 */
#include "offline/connectivity.h"

#include <gtest/gtest.h>

#include "offline/online_runner.h"
#include "support/test_loop.h"

namespace tallix::offline {
namespace {

using namespace std::chrono_literals;
using tallix::testing::TestLoop;

TEST(Connectivity, StartsFromTheSystemReport) {
  TestLoop loop;
  OnlineReport on(true), off(false);
  Connectivity a(loop.executor(), on), b(loop.executor(), off);
  EXPECT_TRUE(a.online());
  EXPECT_FALSE(b.online());
}

// Signals at the given times (ms), then the state sampled at later times.
struct DebounceCase {
  const char* name;
  bool initial;
  std::vector<std::pair<int, bool>> signals;
  std::vector<std::pair<int, bool>> expect;
};

TEST(Connectivity, OnlyTheLastSignalCounts) {
  const DebounceCase cases[] = {
      {"offline shows after 120 ms", true, {{0, false}}, {{119, true}, {120, false}}},
      {"online shows after 800 ms", false, {{0, true}}, {{799, false}, {800, true}}},
      {"drop and return within 800 ms ends online 800 ms after the return",
       true,
       {{0, false}, {300, true}},
       {{120, false}, {1099, false}, {1100, true}}},
      {"offline then online within 120 ms never turns false",
       true,
       {{0, false}, {100, true}},
       {{120, true}, {500, true}, {2000, true}}},
      {"online then offline: the offline wins", false, {{0, true}, {500, false}}, {{800, false}, {2000, false}}},
      {"repeated online signals restart the wait", false, {{0, true}, {700, true}}, {{800, false}, {1499, false}, {1500, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    OnlineReport report(c.initial);
    Connectivity state(loop.executor(), report);
    std::vector<bool> changes;
    auto sub = state.onChange([&](bool v) { changes.push_back(v); });
    auto start = Clock::now();
    size_t nextSignal = 0;
    for (const auto& [at, want] : c.expect) {
      // Signals due by the sample time are sent first. Both lists have to be in time order,
      // because nextSignal just moves forward.
      while (nextSignal < c.signals.size() && c.signals[nextSignal].first <= at) {
        // Measuring from start keeps earlier steps from adding up: with the clock at 120 ms, a
        // signal at 300 ms needs an advance of 180 ms.
        loop.advance(start + std::chrono::milliseconds(c.signals[nextSignal].first) - Clock::now());
        report.report(c.signals[nextSignal].second);
        ++nextSignal;
      }
      loop.advance(start + std::chrono::milliseconds(at) - Clock::now());
      EXPECT_EQ(state.online(), want) << "at " << at << " ms";
    }
    for (size_t i = 1; i < changes.size(); ++i) EXPECT_NE(changes[i], changes[i - 1]) << "repeated change";
  }
}

TEST(OnlineRunner, RunsEveryPeriodOnlyWhileOnlineAndEnabled) {
  TestLoop loop;
  bool online = true;
  int runs = 0;
  OnlineRunner runner(loop.executor(), [&] { return online; }, [&] { ++runs; }, 60000ms);
  loop.advance(120000ms, 1000ms);
  EXPECT_EQ(runs, 0) << "not enabled yet";

  runner.setEnabled(true);
  loop.advance(59999ms, 1000ms);
  EXPECT_EQ(runs, 0);
  loop.advance(1ms);
  EXPECT_EQ(runs, 1);
  online = false;
  loop.advance(60000ms, 1000ms);
  EXPECT_EQ(runs, 1) << "offline tick skipped";
  // The skipped tick is not made up later: the next 60000 ms online add one run, not two.
  online = true;
  loop.advance(60000ms, 1000ms);
  EXPECT_EQ(runs, 2);

  runner.setEnabled(false);
  loop.advance(180000ms, 1000ms);
  EXPECT_EQ(runs, 2);
  runner.setEnabled(true);
  loop.advance(30000ms, 1000ms);
  // Half of the period has passed here; without the restart the run would come after another 30000
  // ms.
  runner.restart();
  loop.advance(59999ms, 1000ms);
  EXPECT_EQ(runs, 2) << "restart begins a fresh period";
  loop.advance(1ms);
  EXPECT_EQ(runs, 3);
}

TEST(OnlineRunner, DestroyedRunnerNeverRuns) {
  TestLoop loop;
  int runs = 0;
  {
    OnlineRunner runner(loop.executor(), [] { return true; }, [&] { ++runs; }, 1000ms);
    runner.setEnabled(true);
    // Half a period in, the next run is still waiting when the block ends and destroys the runner.
    loop.advance(500ms);
  }
  loop.advance(5000ms);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace tallix::offline
