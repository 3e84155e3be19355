#include "core/root_presenter.h"

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/core_services.h"
#include "core/loading_presenter.h"
#include "platform/window_control.h"
#include "runtime/build_settings.h"

namespace tallix::core {

struct RootPresenter::Shared {
  Shared(Deps d) : deps(std::move(d)), addressKnown(deps.executor) {}

  Deps deps;
  RootState state;
  Event addressKnown;
  bool logoutInAddress = false;
  std::function<void(const std::optional<DesktopSession>&)> sessionListener;

  void publish() {
    if (!state.cancelled) deps.bridge.publish("root", view());
  }

  void setSession(std::optional<DesktopSession> session) {
    if (state.cancelled) return;
    state.session = std::move(session);
    publish();
    if (sessionListener) sessionListener(state.session);
  }

  void signOutHere() {
    deps.boot.clearDesktopSession();
    deps.boot.clearToken();
  }

  void console(const std::string& line) {
    if (deps.console) deps.console(line);
    else std::cerr << line << std::endl;
  }

  Json view() const {
    Json v;
    if (state.booting) v["screen"] = "loading";
    else if (state.failure) v["screen"] = "error";
    else v["screen"] = state.session ? "frame" : "signIn";
    v["loadingText"] = state.loadingText;
    if (state.versionLine) v["versionLine"] = *state.versionLine;
    v["session"] = state.session ? toJson(*state.session) : Json();
    if (state.failure && !state.booting) {
      v["error"] = Json{{"heading", kErrorHeading},
                        {"message", *state.failure},
                        {"copied", state.copied},
                        {"copyLabel", state.copied ? kCopiedLabel : kCopyLogsLabel}};
    } else {
      v["error"] = Json();
    }
    return v;
  }
};

RootPresenter::Deps RootPresenter::depsFrom(boost::asio::any_io_executor executor, bridge::Bridge& bridge,
                                            platform::WindowControl* window, CoreServices& services,
                                            Updates& updates, std::function<void()> reloadInterface) {
  return Deps{executor,
              bridge,
              bootDepsFrom(services, updates),
              window,
              [&services](std::function<void()> handler) {
                return services.api().setUnauthorizedHandler(std::move(handler));
              },
              [&services] { return services.log().copyLogsToClipboard(); },
              std::move(reloadInterface),
              {}};
}

RootPresenter::RootPresenter(Deps deps) : shared_(std::make_shared<Shared>(std::move(deps))) {
  auto& s = *shared_;
  if (s.deps.boot.autoUpdatesEnabled && s.deps.boot.autoUpdatesEnabled())
    s.state.versionLine = std::string("v") + build::kVersion + " · actualizaciones automáticas";

  std::weak_ptr<Shared> weak = shared_;
  if (s.deps.setUnauthorizedHandler) {
    removeHandler_ = s.deps.setUnauthorizedHandler([weak] {
      auto self = weak.lock();
      if (!self || self->state.cancelled) return;
      self->deps.boot.logEvent("warn", "auth", kSessionExpiredMessage);
      self->signOutHere();
      self->setSession(std::nullopt);
    });
  }
  s.publish();

  BootHooks hooks;
  hooks.setLoadingText = [weak](const std::string& text) {
    auto self = weak.lock();
    if (!self || self->state.cancelled || self->state.loadingText == text) return;
    self->state.loadingText = text;
    self->publish();
  };
  hooks.logoutRequested = [weak]() -> Task<bool> {
    auto self = weak.lock();
    if (!self) co_return false;
    auto wait = self->addressKnown.wait();
    co_await std::move(wait);
    co_return self->logoutInAddress;
  };
  hooks.cancelled = [weak] {
    auto self = weak.lock();
    return !self || self->state.cancelled;
  };
  asio::co_spawn(s.deps.executor, runBoot(s.deps.boot, std::move(hooks)),
                 [weak](std::exception_ptr error, BootOutcome outcome) {
                   auto self = weak.lock();
                   if (!self || self->state.cancelled || outcome.abandoned) return;
                   if (error) {
                     // A boot step failed outright; the loading screen must not stay up.
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       self->console(std::string("[Tallix POS] ") + e.what());
                     } catch (...) {
                     }
                     outcome = BootOutcome{};
                   }
                   self->state.booting = false;
                   self->setSession(std::move(outcome.session));
                 });
}

RootPresenter::~RootPresenter() {
  shared_->state.cancelled = true;
  if (removeHandler_) removeHandler_();
  // Lets a boot waiting for the address see the cancellation and end.
  shared_->addressKnown.set();
}

std::optional<std::string> RootPresenter::setAddress(const std::string& address) {
  auto& s = *shared_;
  bool logout = hasLogoutKey(address);
  if (!s.addressKnown.isSet()) {
    s.logoutInAddress = logout;
    s.addressKnown.set();
  }
  if (!logout) return std::nullopt;
  return withoutLogoutKey(address);
}

namespace {

// Takes everything it needs as parameters: it may start after the root has gone.
Task<void> fullscreen(std::weak_ptr<RootPresenter::Shared> weak, platform::WindowControl* window, bool toggle);

}  // namespace

Task<void> RootPresenter::toggleFullscreen() { return fullscreen(shared_, shared_->deps.window, true); }

Task<void> RootPresenter::enterFullscreen() { return fullscreen(shared_, shared_->deps.window, false); }

namespace {

Task<void> fullscreen(std::weak_ptr<RootPresenter::Shared> weak, platform::WindowControl* window, bool toggle) {
  if (window) {
    try {
      // Tasks are awaited by name: GCC 12 mishandles temporaries inside a co_await operand.
      bool on = false;
      if (toggle) {
        auto ask = window->isFullscreen();
        on = co_await std::move(ask);
      }
      auto set = window->setFullscreen(!on);
      co_await std::move(set);
      co_return;
    } catch (const std::exception&) {
      // The window cannot be reached: the document's own full screen stands in.
    }
  }
  if (auto self = weak.lock(); self && !self->state.cancelled)
    self->deps.bridge.emitEvent("documentFullscreen", Json{{"mode", toggle ? "toggle" : "enter"}});
}

}  // namespace

void RootPresenter::signedIn(DesktopSession session) {
  shared_->setSession(std::move(session));
  asio::co_spawn(shared_->deps.executor, enterFullscreen(), asio::detached);
}

void RootPresenter::loggedOut() { shared_->setSession(std::nullopt); }

void RootPresenter::fail(const std::string& message) {
  auto& s = *shared_;
  // Console only: the diagnostic log is the cashier's record, not a crash dump.
  s.console("[Tallix POS] " + message);
  if (s.state.booting || s.state.cancelled) return;
  s.state.failure = message;
  s.state.copied = false;
  s.publish();
}

void RootPresenter::retry() {
  auto& s = *shared_;
  s.state.failure.reset();
  s.state.copied = false;
  s.publish();
  if (s.deps.reloadInterface) s.deps.reloadInterface();
}

void RootPresenter::backToLogin() {
  auto& s = *shared_;
  s.signOutHere();
  s.state.failure.reset();
  s.state.copied = false;
  s.setSession(std::nullopt);
}

namespace {

Task<void> copyLogsFor(std::weak_ptr<RootPresenter::Shared> weak, std::function<Task<bool>()> copy) {
  bool ok = false;
  try {
    if (copy) {
      auto task = copy();
      ok = co_await std::move(task);
    }
  } catch (const std::exception&) {
    ok = false;
  }
  auto self = weak.lock();
  if (!self || self->state.cancelled) co_return;
  self->state.copied = ok;
  self->publish();
}

}  // namespace

Task<void> RootPresenter::copyLogs() { return copyLogsFor(shared_, shared_->deps.copyLogsToClipboard); }

const RootState& RootPresenter::state() const { return shared_->state; }

Json RootPresenter::viewState() const { return shared_->view(); }

void RootPresenter::setSessionListener(std::function<void(const std::optional<DesktopSession>&)> listener) {
  shared_->sessionListener = std::move(listener);
}

void RootPresenter::registerCommands(bridge::CommandTable& table, std::function<RootPresenter*()> current) {
  using bridge::ArgType;
  table.add("root.setAddress", {{"address", ArgType::String}}, [current](const Json& args) -> Task<Json> {
    auto* root = current();
    if (!root) co_return Json();
    auto replace = root->setAddress(args.at("address").get<std::string>());
    co_return Json{{"replaceAddress", replace ? Json(*replace) : Json()}};
  });
  table.add("root.toggleFullscreen", {}, [current](const Json&) -> Task<Json> {
    if (auto* root = current()) {
      auto toggle = root->toggleFullscreen();
      co_await std::move(toggle);
    }
    co_return Json();
  });
  table.add("root.retry", {}, [current](const Json&) -> Task<Json> {
    if (auto* root = current()) root->retry();
    co_return Json();
  });
  table.add("root.backToLogin", {}, [current](const Json&) -> Task<Json> {
    if (auto* root = current()) root->backToLogin();
    co_return Json();
  });
  table.add("root.copyLogs", {}, [current](const Json&) -> Task<Json> {
    auto* root = current();
    if (!root) co_return Json();
    auto copy = root->copyLogs();
    co_await std::move(copy);
    // The root may have gone while the copy ran.
    auto* still = current();
    co_return Json{{"copied", still == root && root->state().copied}};
  });
}

}  // namespace tallix::core
