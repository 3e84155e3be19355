#include "core/shift_close_presenter.h"

#include <exception>
#include <string_view>
#include <vector>

namespace tallix::core {

ShiftClosePresenter::ShiftClosePresenter(bridge::Bridge& bridge, asio::any_io_executor executor, ShiftCloseDeps deps,
                                         ShiftCloseFrame frame, std::string cashierName)
    : Presenter(bridge, std::move(executor), "shiftClose"), deps_(std::move(deps)), frame_(std::move(frame)),
      cashierName_(std::move(cashierName)) {}

void ShiftClosePresenter::open() {
  if (state().open) return;
  auto& st = edit();
  st.open = true;
  st.state = "confirm";
  st.result.reset();
}

void ShiftClosePresenter::close() {
  ++generation_;
  auto& st = edit();
  st.open = false;
  st.state = "confirm";
  st.result.reset();
}

namespace {

struct DialogButton {
  const char* action;
  const char* label;
  bool primary = false;
};

// The buttons of a state, in order. An intent acts only while its button shows.
std::vector<DialogButton> buttonsOf(const ShiftCloseState& st) {
  if (st.state == "confirm") return {{"cancel", "Seguir en caja"}, {"run", "Guardar y cerrar", true}};
  if (st.state == "syncing") return {{"cancel", "Seguir en caja"}};
  if (st.state == "blocked") {
    const std::string reason = st.result ? st.result->reason : "";
    std::vector<DialogButton> out{{"cancel", "Seguir en caja"}};
    if (reason == "failed") out.push_back({"goToSale", "Ir a Venta"});
    if (reason == "pending" || reason == "offline") out.push_back({"run", "Reintentar"});
    out.push_back({"exitKeepingSession", "Cerrar app", true});
    return out;
  }
  return {};
}

}  // namespace

bool ShiftClosePresenter::offers(std::string_view action) const {
  if (!state().open) return false;
  for (const auto& b : buttonsOf(state()))
    if (action == b.action) return true;
  return false;
}

void ShiftClosePresenter::cancel() {
  if (offers("cancel")) close();
}

Task<void> ShiftClosePresenter::run() {
  // Not offered while syncing: one run per opening at a time.
  if (!offers("run")) co_return;
  unsigned mine = ++generation_;
  {
    auto& st = edit();
    st.state = "syncing";
    st.result.reset();
  }
  offline::FlushResult result;
  if (deps_.flush) {
    auto flush = step(deps_.flush());
    result = co_await std::move(flush);
  } else {
    result.ok = true;  // nothing on this machine can hold work
  }
  // Cancelled (or closed) meanwhile: the answer is not ours to act on.
  if (mine != generation_ || !state().open) co_return;
  if (!result.ok) {
    auto& st = edit();
    st.result = std::move(result);
    st.state = "blocked";
    co_return;
  }
  {
    auto& st = edit();
    st.result = std::move(result);
    st.state = "done";
  }
  auto finish = complete();
  co_await std::move(finish);
}

Task<void> ShiftClosePresenter::complete() {
  deps_.clearShiftAlive();
  try {
    auto out = step(deps_.signOut());
    co_await std::move(out);
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception&) {
    // The local session ends all the same.
  }
  deps_.clearToken();
  deps_.clearDesktopSession();
  deps_.logEvent("info", "auth", "Turno cerrado — sync OK");
  if (deps_.desktopShell) {
    auto wait = sleep(kShiftCloseExitDelay);
    co_await std::move(wait);
    try {
      if (deps_.exitProcess) {
        deps_.exitProcess(0);
        co_return;
      }
    } catch (const std::exception&) {
    }
    // The shell would not end: the session is already closed, so sign in again.
  }
  close();
  frame_.loggedOut();
}

void ShiftClosePresenter::exitKeepingSession() {
  if (!offers("exitKeepingSession")) return;
  deps_.logEvent("info", "auth", "Cierre con operaciones locales — sesión conservada");
  if (deps_.desktopShell) {
    try {
      if (deps_.exitProcess) {
        deps_.exitProcess(0);
        return;
      }
    } catch (const std::exception&) {
    }
  }
  close();
}

void ShiftClosePresenter::goToSale() {
  if (!offers("goToSale")) return;
  close();
  frame_.showSale();
}

void ShiftClosePresenter::setCashierName(std::string name) {
  if (name == cashierName_) return;
  cashierName_ = std::move(name);
  changed();
}

Json ShiftClosePresenter::view() const {
  const auto& st = state();
  Json v{{"open", st.open}, {"state", st.state}, {"title", kShiftCloseTitle}, {"activity", false}};
  if (st.state == "confirm") {
    v["text"] = cashierName_ + kShiftCloseConfirmTail;
  } else if (st.state == "syncing") {
    v["text"] = kShiftCloseSyncing;
    v["activity"] = true;
  } else if (st.state == "blocked") {
    v["text"] = st.result ? st.result->message : "";
  } else {
    v["text"] = kShiftCloseDone;
    v["activity"] = true;
  }
  Json buttons = Json::array();
  for (const auto& b : buttonsOf(st))
    buttons.push_back(Json{{"action", b.action}, {"label", b.label}, {"primary", b.primary}});
  v["buttons"] = std::move(buttons);
  v["result"] = st.result ? st.result->toJson() : Json();
  return v;
}

void ShiftClosePresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  bridge::Intents<ShiftClosePresenter>(table, bridge, "shiftClose")
      .add("run", {}, [](ShiftClosePresenter& p, const Json&) { p.startRun(); })
      .add("cancel", {}, [](ShiftClosePresenter& p, const Json&) { p.cancel(); })
      .add("exitKeepingSession", {}, [](ShiftClosePresenter& p, const Json&) { p.exitKeepingSession(); })
      .add("goToSale", {}, [](ShiftClosePresenter& p, const Json&) { p.goToSale(); });
}

}  // namespace tallix::core
