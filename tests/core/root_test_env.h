#pragma once
// Fakes for the root presenter's services, on the virtual clock: the stored
// session and token, the local database's session record, a server whose
// "/api/auth/me" answers after a chosen delay, the API client's single 401
// handler, the diagnostic log and the window.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "services/api_error.h"
#include "core/root_presenter.h"
#include "platform/window_control.h"
#include "support/test_loop.h"

namespace tallix::testing {

struct LogLine {
  std::string level, category, message;
  bool operator==(const LogLine&) const = default;
};

struct FakeWindow : platform::WindowControl {
  bool fullscreen = true;
  std::vector<bool> sets;
  Task<void> setFullscreen(bool on) override {
    sets.push_back(on);
    fullscreen = on;
    co_return;
  }
  Task<bool> isFullscreen() override { co_return fullscreen; }
  void exitProcess(int) override {}
};

struct MeAnswer {
  std::chrono::milliseconds delay{0};
  int status = 200;  // 0: no connection
  Json body = Json::object();
};

class RootEnv {
 public:
  TestLoop loop;
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};

  // What the machine holds.
  bool online = true;
  bool autoUpdates = false;
  std::optional<core::DesktopSession> stored;
  std::optional<std::string> token;
  std::optional<Json> record;
  bool recordFails = false;

  // Server and updater behaviour.
  MeAnswer me;
  int meRequests = 0;
  int updateCalls = 0;
  std::function<Task<core::UpdateResult>(core::UpdateProgressFn)> bootTimeUpdate;

  std::vector<LogLine> logs;
  std::vector<std::string> consoleLines;
  std::vector<std::string> events;
  int reloads = 0;
  std::function<void()> unauthorized;  // the one registered 401 handler
  FakeWindow window;
  bool withWindow = true;
  bool copyResult = true;

  RootEnv() {
    // The sink carries topic states too; only one-shot events are kept.
    bridge.setEventSink([this](std::string e) {
      if (Json::parse(e).contains("event")) events.push_back(std::move(e));
    });
    core::RootPresenter::registerIntents(table, bridge);
  }

  static core::DesktopSession session() {
    core::DesktopSession s;
    s.branchId = "br-centro";
    s.branchName = "Centro";
    s.organizationName = "Minimarket Don Pepe";
    s.userFullName = "Camila Rojas";
    s.userRole = "user";
    s.seeExactStock = true;
    s.loginId = "camila";
    s.branches = {{"br-centro", "Centro"}};
    return s;
  }

  core::BootDeps bootDeps() {
    core::BootDeps d;
    d.autoUpdatesEnabled = [this] { return autoUpdates; };
    d.isOnline = [this] { return online; };
    d.bootTimeUpdate = [this](core::UpdateProgressFn progress) -> Task<core::UpdateResult> {
      ++updateCalls;
      if (bootTimeUpdate) {
        auto update = bootTimeUpdate(std::move(progress));
        co_return co_await std::move(update);
      }
      co_return core::UpdateResult{"current", {}, {}};
    };
    d.restoreToken = []() -> Task<void> { co_return; };
    d.getToken = [this] { return token; };
    d.clearToken = [this] { token.reset(); };
    d.loadDesktopSession = [this] { return stored; };
    d.clearDesktopSession = [this] { stored.reset(); };
    d.loadSessionRecord = [this]() -> Task<std::optional<Json>> {
      if (recordFails) throw std::runtime_error("database is locked");
      co_return record;
    };
    // A plain lambda: the request outlives the boot that copied it when it answers late.
    d.whoAmI = [this] { return answerMe(); };
    d.logEvent = [this](const std::string& l, const std::string& c, const std::string& m) {
      logs.push_back({l, c, m});
    };
    return d;
  }

  Task<Json> answerMe() {
    ++meRequests;
    auto answer = me;
    co_await sleepFor(answer.delay);
    if (answer.status == 200) co_return answer.body;
    // As the API client does: the handler runs on every 401, late or not.
    if (answer.status == 401 && unauthorized) unauthorized();
    throw core::ApiError(answer.status ? "No autorizado" : "Tiempo de espera agotado. Revisa tu conexión.",
                         answer.status);
  }

  core::RootPresenter::Deps deps() {
    return core::RootPresenter::Deps{
        loop.executor(),
        bridge,
        bootDeps(),
        withWindow ? &window : nullptr,
        [this](std::function<void()> handler) {
          auto id = std::make_shared<int>(0);
          unauthorized = handler;
          handlerOwner = id;
          return std::function<void()>([this, id] {
            if (handlerOwner == id) unauthorized = nullptr;
          });
        },
        [this]() -> Task<bool> { co_return copyResult; },
        [this] { ++reloads; },
        [this](const std::string& line) { consoleLines.push_back(line); },
    };
  }

  // The newest root answers the commands, as the newest interface's does.
  std::unique_ptr<core::RootPresenter> makeRoot() {
    auto root = std::make_unique<core::RootPresenter>(deps());
    current = root.get();
    return root;
  }
  core::RootPresenter* current = nullptr;

  // The last "root" state the view would see.
  Json view() {
    for (const auto& t : bridge.snapshot())
      if (t["topic"] == "root") return t["state"];
    return Json();
  }

  bool hasLog(const std::string& level, const std::string& category, const std::string& message) const {
    for (const auto& l : logs)
      if (l == LogLine{level, category, message}) return true;
    return false;
  }

 private:
  std::shared_ptr<int> handlerOwner;
};

}  // namespace tallix::testing
