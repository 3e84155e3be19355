/*
 * Registers the window commands over a fake window and invokes them by name with JSON arguments,
 * as a caller of the command table would. Accepted calls are checked by their result and by what
 * the fake recorded, refused ones by their error text and by an unchanged fake.
 */
#include "app/window_commands.h"

#include <gtest/gtest.h>

#include "support/test_loop.h"

namespace tallix::app {
namespace {

struct FakeWindow : platform::WindowControl {
  bool fullscreen = true;
  std::vector<int> exits;
  Task<void> setFullscreen(bool on) override {
    fullscreen = on;
    co_return;
  }
  Task<bool> isFullscreen() override { co_return fullscreen; }
  // Only records the code, so the test process lives on.
  void exitProcess(int code) override { exits.push_back(code); }
};

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() { registerWindowCommands(table, window); }
  Json invoke(const std::string& name, const Json& args) { return loop.run(table.invoke(name, args)); }
  // Gives the refusal's text, or an empty string when the command went through. Other exception
  // types are not caught and fail the test.
  std::string failure(const std::string& name, const Json& args) {
    try {
      invoke(name, args);
    } catch (const bridge::CommandError& e) {
      return e.what();
    }
    return "";
  }
  testing::TestLoop loop;
  bridge::CommandTable table;
  FakeWindow window;
};

TEST_F(WindowCommandsTest, DriveTheMainWindow) {
  // A command without a result answers JSON null.
  EXPECT_EQ(invoke("setWindowFullscreen", {{"label", "main"}, {"value", false}}), Json());
  EXPECT_FALSE(window.fullscreen);
  EXPECT_EQ(invoke("isWindowFullscreen", {{"label", "main"}}), Json(false));
  invoke("setWindowFullscreen", {{"label", "main"}, {"value", true}});
  EXPECT_EQ(invoke("isWindowFullscreen", {{"label", "main"}}), Json(true));
  invoke("exitProcess", {{"code", 0}});
  EXPECT_EQ(window.exits, std::vector<int>{0});
}

TEST_F(WindowCommandsTest, RefusesOtherWindowsAndBadArguments) {
  struct Case {
    const char* name;
    Json args;
  };
  // Wrong or missing label, missing value, and values of the wrong type. Labels are
  // case-sensitive, and neither 1.5 nor the string "0" is taken as an exit code.
  const std::vector<Case> cases = {
      {"setWindowFullscreen", {{"label", "other"}, {"value", true}}},
      {"setWindowFullscreen", {{"label", "main"}}},
      {"setWindowFullscreen", {{"label", "main"}, {"value", "true"}}},
      {"isWindowFullscreen", Json::object()},
      {"isWindowFullscreen", {{"label", "Main"}}},
      {"exitProcess", Json::object()},
      {"exitProcess", {{"code", 1.5}}},
      {"exitProcess", {{"code", "0"}}},
  };
  for (const auto& c : cases) EXPECT_NE(failure(c.name, c.args), "") << c.name << " " << c.args.dump();
  EXPECT_TRUE(window.fullscreen);
  EXPECT_TRUE(window.exits.empty());
}

}  // namespace
}  // namespace tallix::app
