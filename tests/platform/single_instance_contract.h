#pragma once
// What the single-instance guard does on every system: the Linux suite and
// the Windows one (under wine) run these with their own guard and texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/single_instance.h"

namespace tallix::platform::guard_contract {

// The hand-overs the running instance's receiver got, from its own thread.
struct ReceivedHandOvers {
  std::mutex m;
  std::vector<HandOver> all;
  void add(HandOver h) {
    std::lock_guard lock(m);
    all.push_back(std::move(h));
  }
  std::vector<HandOver> get() {
    std::lock_guard lock(m);
    return all;
  }
};

// Takes the guard of one identifier, the same each time.
using AcquireGuard = std::function<std::unique_ptr<SingleInstance>()>;

// Each second start hands over its command line and folder whole, in order.
inline void expectHandOversArriveWhole(const AcquireGuard& acquire, const std::vector<HandOver>& cases) {
  auto first = acquire();
  ASSERT_TRUE(first->primary());
  ReceivedHandOvers received;
  first->listen([&](HandOver h) { received.add(std::move(h)); });
  for (const auto& sent : cases) {
    auto second = acquire();
    ASSERT_FALSE(second->primary());
    second->handOver(sent);
  }
  auto got = received.get();
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].args, cases[i].args) << i;
    EXPECT_EQ(got[i].workingDirectory, cases[i].workingDirectory) << i;
  }
}

// A second start made before the first listens waits for it.
inline void expectSecondStartWaitsUntilTheFirstListens(const AcquireGuard& acquire, const HandOver& sent) {
  auto first = acquire();
  auto second = acquire();
  ASSERT_FALSE(second->primary());
  auto delivered = std::async(std::launch::async, [&] { second->handOver(sent); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ReceivedHandOvers received;
  first->listen([&](HandOver h) { received.add(std::move(h)); });
  delivered.get();
  ASSERT_EQ(received.get().size(), 1u);
  EXPECT_EQ(received.get()[0].args, sent.args);
}

// Once the running instance ends, the next start holds the guard.
inline void expectTheGuardPassesOn(const AcquireGuard& acquire) {
  {
    auto first = acquire();
    ASSERT_TRUE(first->primary());
    first->listen([](HandOver) {});
  }
  EXPECT_TRUE(acquire()->primary());
}

}  // namespace tallix::platform::guard_contract
