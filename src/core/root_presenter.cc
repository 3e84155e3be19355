/*
 * Drives the root screen from boot to sign-in, frame or error. The constructor hooks up the 401
 * handler and spawns boot(), whose logout hook waits until setAddress() tells whether the address
 * asks for a logout. Boot end, signedIn(), loggedOut(), a 401 and backToLogin() go through
 * setSession(), which stores the session and then tells the listener. view() derives the screen
 * from booting, failure and session, in that order of precedence.
 */
#include "core/root_presenter.h"

#include <iostream>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/core_services.h"
#include "core/loading_presenter.h"
#include "platform/window_control.h"
#include "runtime/build_settings.h"

namespace tallix::core {

RootPresenter::Deps RootPresenter::depsFrom(boost::asio::any_io_executor executor, bridge::Bridge& bridge,
                                            platform::WindowControl* window, CoreServices& services,
                                            Updates& updates, std::function<void()> reloadInterface) {
  // Aggregate initialisation: the values must keep the order of the fields in Deps. The lambdas
  // hold services by reference, so it must outlive the presenter built from these deps.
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

RootPresenter::RootPresenter(Deps deps)
    : Presenter(deps.bridge, deps.executor, "root"), deps_(std::move(deps)),
      addressKnown_(std::make_shared<Event>(deps_.executor)) {
  if (deps_.boot.autoUpdatesEnabled && deps_.boot.autoUpdatesEnabled())
    edit().versionLine = std::string("v") + build::kVersion + " · actualizaciones automáticas";
  if (deps_.setUnauthorizedHandler) {
    own(deps_.setUnauthorizedHandler(guard([this] {
      deps_.boot.logEvent("warn", "auth", kSessionExpiredMessage);
      // The stored session and token are cleared before the listener hears that the session is
      // gone.
      signOutHere();
      setSession(std::nullopt);
    })));
  }
  spawn(boot());
}

RootPresenter::~RootPresenter() {
  // Lets a boot waiting for the address end (it stops at its next step).
  addressKnown_->set();
}

Task<void> RootPresenter::boot() {
  BootHooks hooks;
  hooks.setLoadingText = guard([this](const std::string& text) {
    if (state().loadingText != text) edit().loadingText = text;
  });
  hooks.logoutRequested = [this, known = addressKnown_, a = alive()]() -> Task<bool> {
    // The hook holds its own reference to the event and tests a before logoutInAddress_: the
    // destructor sets the event too, and by the time the waiter runs the root's members may no
    // longer exist.
    auto wait = known->wait();
    co_await std::move(wait);
    co_return a && logoutInAddress_;
  };
  hooks.cancelled = [a = alive()] { return !a; };
  BootOutcome outcome;
  try {
    auto run = step(runBoot(deps_.boot, std::move(hooks)));
    outcome = co_await std::move(run);
  } catch (const bridge::PresenterGone&) {
    // Rethrown, since the lines after the try block touch the presenter's state.
    throw;
  } catch (const std::exception& e) {
    // A boot step failed outright; the loading screen must not stay up.
    console(std::string("[Tallix POS] ") + e.what());
    outcome = BootOutcome{};
  } catch (...) {
    outcome = BootOutcome{};
  }
  if (outcome.abandoned) co_return;
  // Cleared before setSession(): the listener's owner builds no sign-in screen while booting is
  // true.
  edit().booting = false;
  setSession(std::move(outcome.session));
}

void RootPresenter::setSession(std::optional<DesktopSession> session) {
  edit().session = std::move(session);
  if (sessionListener_) sessionListener_(state().session);
}

void RootPresenter::signOutHere() {
  deps_.boot.clearDesktopSession();
  deps_.boot.clearToken();
}

void RootPresenter::console(const std::string& line) {
  if (deps_.console) deps_.console(line);
  else std::cerr << line << std::endl;
}

Json RootPresenter::view() const {
  const auto& st = state();
  Json v;
  // Boot hides a failure and a failure hides the session: with booting false, a failure set and a
  // session present, the screen is "error".
  if (st.booting) v["screen"] = "loading";
  else if (st.failure) v["screen"] = "error";
  else v["screen"] = st.session ? "frame" : "signIn";
  v["loadingText"] = st.loadingText;
  if (st.versionLine) v["versionLine"] = *st.versionLine;
  v["session"] = st.session ? toJson(*st.session) : Json();
  if (st.failure && !st.booting) {
    v["error"] = Json{{"heading", kErrorHeading},
                      {"message", *st.failure},
                      {"copied", st.copied},
                      {"copyLabel", st.copied ? kCopiedLabel : kCopyLogsLabel}};
  } else {
    v["error"] = Json();
  }
  return v;
}

std::optional<std::string> RootPresenter::setAddress(const std::string& address) {
  bool logout = hasLogoutKey(address);
  origin_ = bridge::originOf(address);
  // Only the first address decides the logout, and the flag is written before the event wakes the
  // boot. Later addresses still update origin_ and still get their logout key removed.
  if (!addressKnown_->isSet()) {
    logoutInAddress_ = logout;
    addressKnown_->set();
  }
  if (!logout) return std::nullopt;
  return withoutLogoutKey(address);
}

Task<void> RootPresenter::toggleFullscreen() { return fullscreen(true); }

Task<void> RootPresenter::enterFullscreen() { return fullscreen(false); }

Task<void> RootPresenter::fullscreen(bool toggle) {
  if (auto* window = deps_.window) {
    try {
      // enterFullscreen() leaves on false and so asks for true. A toggle takes the window's
      // present state: on true gives setFullscreen(false).
      bool on = false;
      if (toggle) {
        auto ask = step(window->isFullscreen());
        on = co_await std::move(ask);
      }
      auto set = step(window->setFullscreen(!on));
      co_await std::move(set);
      co_return;
    } catch (const bridge::PresenterGone&) {
      throw;
    } catch (const std::exception&) {
      // The window cannot be reached: the document's own full screen stands in.
    }
  }
  bridge().emitEvent("documentFullscreen", Json{{"mode", toggle ? "toggle" : "enter"}});
}

void RootPresenter::signedIn(DesktopSession session) {
  setSession(std::move(session));
  spawn(enterFullscreen());
}

void RootPresenter::loggedOut() { setSession(std::nullopt); }

void RootPresenter::fail(const std::string& message) {
  // Console only: the diagnostic log is the cashier's record, not a crash dump.
  console("[Tallix POS] " + message);
  // During boot nothing is stored, so the failure does not turn up as an error screen once booting
  // ends.
  if (state().booting) return;
  auto& st = edit();
  st.failure = message;
  st.copied = false;
}

void RootPresenter::retry() {
  auto& st = edit();
  st.failure.reset();
  st.copied = false;
  // Last, because reloading tears down the interface this presenter belongs to.
  if (deps_.reloadInterface) deps_.reloadInterface();
}

void RootPresenter::backToLogin() {
  signOutHere();
  auto& st = edit();
  // With failure left set, view() would go on showing the error screen instead of the sign-in
  // screen.
  st.failure.reset();
  st.copied = false;
  setSession(std::nullopt);
}

Task<void> RootPresenter::copyLogs() {
  bool ok = false;
  try {
    if (deps_.copyLogsToClipboard) {
      auto task = step(deps_.copyLogsToClipboard());
      ok = co_await std::move(task);
    }
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception&) {
    ok = false;
  }
  // A false result, an exception or no clipboard function all put the label back to
  // kCopyLogsLabel.
  edit().copied = ok;
}

void RootPresenter::setSessionListener(std::function<void(const std::optional<DesktopSession>&)> listener) {
  sessionListener_ = std::move(listener);
}

void RootPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  bridge::Intents<RootPresenter>(table, bridge, "root")
      .add("setAddress", {{"address", ArgType::String}},
           [](RootPresenter& root, const Json& args) {
             auto replace = root.setAddress(args.at("address").get<std::string>());
             return Json{{"replaceAddress", replace ? Json(*replace) : Json()}};
           })
      .add("toggleFullscreen", {}, [](RootPresenter& root, const Json&) { return root.toggleFullscreen(); })
      .add("retry", {}, [](RootPresenter& root, const Json&) { root.retry(); })
      .add("backToLogin", {}, [](RootPresenter& root, const Json&) { root.backToLogin(); })
      .add("copyLogs", {}, [](RootPresenter& root, const Json&) -> Task<Json> {
        auto copy = root.copyLogs();
        // Waits for the copy, so the answer carries its result, not the flag from before.
        co_await std::move(copy);
        co_return Json{{"copied", root.state().copied}};
      });
}

}  // namespace tallix::core
