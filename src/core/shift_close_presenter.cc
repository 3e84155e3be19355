#include "core/shift_close_presenter.h"

#include <exception>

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

void ShiftClosePresenter::cancel() {
  if (state().open) close();
}

Task<void> ShiftClosePresenter::run() {
  // Offered only at "confirm" and "blocked": one run per opening at a time.
  if (!state().open || (state().state != "confirm" && state().state != "blocked")) co_return;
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
  if (!state().open || state().state != "blocked") return;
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
  if (!state().open) return;
  close();
  frame_.showSale();
}

void ShiftClosePresenter::setCashierName(std::string name) {
  if (name == cashierName_) return;
  cashierName_ = std::move(name);
  changed();
}

namespace {

Json button(const char* action, const char* label, bool primary = false) {
  return Json{{"action", action}, {"label", label}, {"primary", primary}};
}

}  // namespace

Json ShiftClosePresenter::view() const {
  const auto& st = state();
  Json v{{"open", st.open}, {"state", st.state}, {"title", kShiftCloseTitle}, {"activity", false}};
  Json buttons = Json::array();
  if (st.state == "confirm") {
    v["text"] = cashierName_ + kShiftCloseConfirmTail;
    buttons.push_back(button("cancel", "Seguir en caja"));
    buttons.push_back(button("run", "Guardar y cerrar", true));
  } else if (st.state == "syncing") {
    v["text"] = kShiftCloseSyncing;
    v["activity"] = true;
    buttons.push_back(button("cancel", "Seguir en caja"));
  } else if (st.state == "blocked") {
    const std::string reason = st.result ? st.result->reason : "";
    v["text"] = st.result ? st.result->message : "";
    buttons.push_back(button("cancel", "Seguir en caja"));
    if (reason == "failed") buttons.push_back(button("goToSale", "Ir a Venta"));
    if (reason == "pending" || reason == "offline") buttons.push_back(button("run", "Reintentar"));
    buttons.push_back(button("exitKeepingSession", "Cerrar app", true));
  } else {
    v["text"] = kShiftCloseDone;
    v["activity"] = true;
  }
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
