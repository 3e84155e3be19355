/*
 * Builds a LoadingPresenter over a bridge on a hand-driven loop and checks the states it pushes.
 * The sink parses each message into `pushed`, and nothing is examined until loop.poll() has run
 * the posted work.
 */
#include "core/loading_presenter.h"

#include <gtest/gtest.h>

#include "support/test_loop.h"

namespace tallix::core {
namespace {

class LoadingPresenterTest : public ::testing::Test {
 protected:
  LoadingPresenterTest() : bridge(loop.executor(), table) {
    bridge.setEventSink([this](std::string m) { pushed.push_back(Json::parse(m)); });
  }
  // The loop and the table come before the bridge, which is constructed from both.
  testing::TestLoop loop;
  bridge::CommandTable table;
  bridge::Bridge bridge;
  std::vector<Json> pushed;
};

TEST_F(LoadingPresenterTest, PublishesTheLoadingScreenUnderRoot) {
  struct Case {
    bool autoUpdates;
    Json state;
  };
  const std::vector<Case> cases = {
      {false, Json::parse(R"({"screen":"loading","loadingText":"Cargando Tallix…"})")},
      {true, Json::parse(R"({"screen":"loading","loadingText":"Cargando Tallix…",)"
                         R"("versionLine":"v0.1.31 · actualizaciones automáticas"})")},
  };
  for (const auto& c : cases) {
    pushed.clear();
    LoadingPresenter p(bridge, c.autoUpdates);
    loop.poll();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["topic"], "root");
    EXPECT_EQ(pushed[0]["state"], c.state);
  }
}

TEST_F(LoadingPresenterTest, TextChangesAreCoalescedAndRepeatsDropped) {
  LoadingPresenter p(bridge, false);
  loop.poll();
  p.setLoadingText("Comprobando actualizaciones…");
  p.setLoadingText("Descargando v0.1.32…");
  loop.poll();
  // Two in all: the first publication, then one for both text changes, which carries the later
  // text.
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[1]["state"]["loadingText"], "Descargando v0.1.32…");
  EXPECT_GT(pushed[1]["rev"].get<int>(), pushed[0]["rev"].get<int>());
  p.setLoadingText("Descargando v0.1.32…");
  loop.poll();
  // Setting the text already shown adds no third message.
  EXPECT_EQ(pushed.size(), 2u);
}

}  // namespace
}  // namespace tallix::core
