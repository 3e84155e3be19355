/*
 * Starts a real CoreRuntime and watches it from the test thread. Reads of the bridge and the run
 * store are posted to the core's executor, while promises fulfilled by the core's callbacks tell
 * the test when a reload or a reply has come. One test follows the interface through two reloads,
 * the other sends view commands and parses the JSON replies.
 */
#include "app/core_runtime.h"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/post.hpp>

namespace tallix::app {
namespace {

// Runs fn on the core thread and waits for its answer.
template <class F>
auto onCore(CoreRuntime& core, F fn) {
  // Calling this from the core thread would deadlock, as get() blocks the thread that has to run
  // fn. fn must return a value, because set_value needs one.
  std::promise<decltype(fn())> p;
  boost::asio::post(core.executor(), [&] { p.set_value(fn()); });
  return p.get_future().get();
}

TEST(CoreRuntime, ReloadBuildsANewInterfaceAndKeepsTheRunScopedStore) {
  CoreRuntime core;
  std::promise<void> reloaded, reloadedAgain;
  int reloads = 0;
  // A promise can be fulfilled only once, so the first reload and the next one each get their own.
  core.start({false, nullptr, nullptr, [&] { (++reloads == 1 ? reloaded : reloadedAgain).set_value(); }});

  auto first = onCore(core, [&] { return core.bridge().snapshot(); });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["topic"], "root");
  EXPECT_EQ(first[0]["state"]["screen"], "loading");
  EXPECT_FALSE(first[0]["state"].contains("versionLine")) << "no automatic updates outside the shell";
  EXPECT_EQ(core.interfaceGeneration(), 1);

  onCore(core, [&] {
    core.runStore().set("tallix_shift_alive", "1");
    return 0;
  });
  core.reloadInterface();
  reloaded.get_future().wait();
  EXPECT_EQ(core.interfaceGeneration(), 2);
  auto second = onCore(core, [&] { return core.bridge().snapshot(); });
  EXPECT_GT(second[0]["rev"].get<int>(), first[0]["rev"].get<int>()) << "the new interface published again";
  EXPECT_EQ(onCore(core, [&] { return core.runStore().get("tallix_shift_alive"); }), std::optional<std::string>("1"));

  // From inside the Interface, as its error screen does: the teardown happens later.
  EXPECT_EQ(onCore(core, [&] {
              core.context().reloadInterface();
              // Read in the same task as the request, so 2 shows that the reload had not run yet.
              return core.interfaceGeneration();
            }),
            2);
  reloadedAgain.get_future().wait();
  EXPECT_EQ(core.interfaceGeneration(), 3);
  core.stop();
  // A repeated stop must be harmless.
  core.stop();
}

TEST(CoreRuntime, AStartIsEmptyAndRenderFailuresDoNotStopTheCore) {
  CoreRuntime core;
  core.bridge().setPermission([](const bridge::Caller&) { return true; });
  core.start({});
  EXPECT_EQ(onCore(core, [&] { return core.runStore().get("tallix_shift_alive"); }), std::nullopt);
  std::promise<std::string> reply;
  core.bridge().receive(R"({"id":1,"cmd":"view.renderFailed","args":{"message":"x"}})", {true, true, ""},
                        [&](std::string r) { reply.set_value(r); });
  EXPECT_EQ(Json::parse(reply.get_future().get())["ok"], true);
  std::promise<std::string> hello;
  core.bridge().receive(R"({"id":2,"cmd":"bridge.hello"})", {true, true, ""},
                        [&](std::string r) { hello.set_value(r); });
  EXPECT_EQ(Json::parse(hello.get_future().get())["value"]["states"][0]["topic"], "root");
}

}  // namespace
}  // namespace tallix::app
