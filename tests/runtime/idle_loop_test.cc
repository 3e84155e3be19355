// A till runs all day: a core loop with nothing to do must sleep, even while
// coroutines wait on an Event (every single-flight pass and race does).
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "runtime/async.h"

namespace tallix {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds threadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(IdleLoop, WaitingOnAnEventUsesNextToNoCpu) {
  ASSERT_FALSE(Clock::isVirtual());
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  Event never(io.get_executor());
  asio::co_spawn(io, never.wait(), asio::detached);
  // A short timer fires while the Event waits, as in any real loop; from then
  // on only the Event's wait remains.
  asio::co_spawn(io, sleepFor(20ms), asio::detached);

  std::chrono::nanoseconds used{};
  std::thread core([&] {
    auto start = threadCpuTime();
    io.run();
    used = threadCpuTime() - start;
  });
  // Nothing else is due: after the sleep, the loop's only timer is the Event's, set to "never".
  std::this_thread::sleep_for(3s);
  io.stop();
  core.join();
  // A loop that spins burns most of the three seconds; a sleeping one a few milliseconds.
  EXPECT_LT(used, 150ms) << "the idle loop used " << std::chrono::duration_cast<std::chrono::milliseconds>(used).count()
                         << " ms of CPU in 3 s";
}

}  // namespace
}  // namespace tallix
