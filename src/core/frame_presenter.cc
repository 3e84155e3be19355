/*
 * Runs the work area of a signed-in cashier: it holds the session and receipt info, builds one
 * screen per slot and starts the sync coordinator and the shift-close dialog. Screens reach the
 * frame through their slot, which reads the frame's current state at each call, so they see a
 * branch switch without being handed new references. Changes go through the frame, which updates
 * its state first and then tells the screens. A branch switch is the longest path: server, stored
 * session and offline record come first, and the visible state and the screens follow once those
 * have succeeded. frameDepsFrom binds all this to the process's services.
 */
#include "core/frame_presenter.h"

#include <exception>

#include <boost/asio/post.hpp>

#include "services/api_error.h"
#include "core/core_services.h"
#include "offline/flush_before_close.h"
#include "domain/fields.h"
#include "domain/roles.h"
#include "offline/shift_journal.h"
#include "runtime/build_settings.h"

namespace tallix::core {

// One slot of the work area: its screen and the frame as that screen sees it.
class FramePresenter::Slot final : public FrameScreenContext {
 public:
  Slot(FramePresenter& frame, const FrameSlotInfo& info) : frame_(frame), info_(info) {}

  boost::asio::any_io_executor executor() const override { return frame_.executor(); }
  bridge::Bridge& bridge() const override { return frame_.bridge(); }
  const DesktopSession& session() const override { return frame_.state().session; }
  const pos::ReceiptInfo& receiptInfo() const override { return frame_.state().receiptInfo; }
  void replaceReceiptInfo(pos::ReceiptInfo info) override { frame_.setReceiptInfo(std::move(info)); }
  void setReceiptWidth(int width) override {
    auto info = frame_.state().receiptInfo;
    // A width other than 80 becomes 58, so 80 stays 80 while 72 or 0 gives 58.
    info.receiptWidth = width == 80 ? 80 : 58;
    frame_.setReceiptInfo(std::move(info));
  }
  bool visible() const override { return frame_.state().screen == info_.key; }
  void show(const std::string& key) override { frame_.show(key); }
  offline::SyncCoordinator* coordinator() const override { return frame_.coordinator_.get(); }

  const FrameSlotInfo& info() const { return info_; }
  // Built anew on a branch switch.
  bool perBranch() const {
    // string_view compares the text of the key; comparing the bare const char* would compare
    // addresses.
    return std::string_view(info_.key) == "pos" || std::string_view(info_.key) == "expenses";
  }

  std::unique_ptr<FrameScreen> screen;
  // Counts the calls of build() for this slot and is published as "build": 1 after the frame
  // starts, 2 for "pos" after one branch switch.
  unsigned builds = 0;

 private:
  FramePresenter& frame_;
  FrameSlotInfo info_;
};

// The functions made here hold references to the services, not copies, so the services must
// outlive the frame and whatever it hands these functions to. The executor is captured by value.
FrameDeps frameDepsFrom(asio::any_io_executor executor, bridge::Bridge& bridge, CoreServices& services,
                        DesktopSession session) {
  FrameDeps d{.executor = executor, .bridge = bridge, .session = std::move(session)};
  d.desktopShell = services.isDesktopShell();
  d.version = build::kVersion;
  d.isOnline = [&services] { return services.isOnline(); };
  d.getJson = [&services](std::string path) { return services.api().apiRequest(std::move(path)); };
  d.selectBranch = [&services](std::string branchId) -> Task<void> {
    auto select = services.api().selectBranch(branchId);
    co_await std::move(select);
  };
  d.saveDesktopSession = [&services](const DesktopSession& s) { services.saveDesktopSession(s); };
  d.saveSessionRecord = [&services](Json fields) { return services.offlineDb().saveSessionRecord(std::move(fields)); };
  d.localReceiptWidth = [&services] { return services.prefs().receiptWidth(); };
  d.logEvent = [&services](const std::string& l, const std::string& c, const std::string& m) {
    services.logEvent(l, c, m);
  };
  d.setShiftAlive = [&services] { services.shiftAlive().setShiftAlive(); };
  d.makeCoordinator = [executor, &services] {
    return std::make_unique<offline::SyncCoordinator>(
        offline::CoordinatorDeps{executor, services.syncStore(), services.saleOutbox(), services.stockActionOutbox(),
                                 [&services] { return services.isOnline(); }, services.connectivity()});
  };
  d.shiftClose.flush = [&services] {
    return offline::flushBeforeClose(offline::FlushDeps{services.syncStore(), services.saleOutbox(),
                                                        services.stockActionOutbox(),
                                                        [&services] { return services.isOnline(); }});
  };
  d.shiftClose.signOut = [&services] { return services.api().signOut(); };
  d.shiftClose.clearToken = [&services] { services.tokens().clearToken(); };
  d.shiftClose.clearDesktopSession = [&services] { services.clearDesktopSession(); };
  d.shiftClose.clearShiftAlive = [&services] { services.shiftAlive().clearShiftAlive(); };
  // Copies of fields set above, so these two lines must stay after the assignments of d.logEvent
  // and d.desktopShell.
  d.shiftClose.logEvent = d.logEvent;
  d.shiftClose.desktopShell = d.desktopShell;
  // Capturing this reference by reference binds the lambdas to the journal itself, not to the
  // local name, so they stay valid after this function returns.
  auto& journal = services.shiftJournal();
  d.beginShift = [&journal](std::string loginId) { return journal.begin(std::move(loginId)); };
  d.shiftClose.loadShift = [&journal] { return journal.load(); };
  d.shiftClose.saveOpeningFloat = [&journal](std::optional<std::int64_t> amount) {
    return journal.setOpeningFloat(amount);
  };
  d.shiftClose.endShift = [&journal](std::optional<std::int64_t> openingFloat, std::optional<std::int64_t> counted) {
    return journal.end(openingFloat, counted);
  };
  // This lambda is a coroutine that reads services through its closure, so the function object
  // must stay alive until the first step has run. No session record gives an empty name.
  d.shiftClose.registerName = [&services]() -> Task<std::string> {
    auto load = services.offlineDb().loadSessionRecord();
    auto record = co_await std::move(load);
    co_return record ? textField(*record, "registerName") : std::string();
  };
  return d;
}

// The base class is initialised first, so it reads the bridge and executor from deps before deps
// is moved into deps_. The body then runs in dependency order: state, dialog, coordinator and,
// last, the screens that may use them all.
FramePresenter::FramePresenter(FrameDeps deps) : Presenter(deps.bridge, deps.executor, "frame"), deps_(std::move(deps)) {
  {
    auto& st = edit();
    st.session = deps_.session;
    st.receiptInfo.businessName = st.session.organizationName;
    st.receiptInfo.receiptWidth = deps_.localReceiptWidth ? deps_.localReceiptWidth() : 58;
  }
  if (deps_.setShiftAlive) deps_.setShiftAlive();
  if (deps_.enterFullscreen) deps_.enterFullscreen();

  ShiftCloseFrame dialogFrame{guard([this] {
                                // Sent from inside the dialog's run: let it unwind first.
                                asio::post(executor(), guard([this] {
                                             if (deps_.loggedOut) deps_.loggedOut();
                                           }));
                              }),
                              guard([this] { show("pos"); })};
  // A copy, so deps_ keeps its own. Session and receipt info are given as functions because both
  // can change while the dialog object lives; a value taken here would go stale after a branch
  // switch.
  auto dialogDeps = deps_.shiftClose;
  dialogDeps.session = [this] { return state().session; };
  dialogDeps.receiptInfo = [this] { return state().receiptInfo; };
  shiftClose_ = std::make_unique<ShiftClosePresenter>(bridge(), executor(), std::move(dialogDeps),
                                                      std::move(dialogFrame), state().session.userFullName);
  // The completion handler holds a copy of the log function and not the frame, so it can report a
  // failure without touching the presenter. A failure is just logged; the till opens all the same.
  if (deps_.beginShift) {
    // The cashier is at this till: their shift goes on, or starts here.
    asio::co_spawn(executor(), deps_.beginShift(state().session.loginId), [log = deps_.logEvent](std::exception_ptr e) {
      if (e && log) log("warn", "shift", "No se pudo abrir el turno en el registro de este PC");
    });
  }

  if (deps_.listenCloseRequests) own(deps_.listenCloseRequests(guard([this] { openShiftClose(); })));

  spawn(refreshReceiptInfo());

  if (deps_.makeCoordinator) coordinator_ = deps_.makeCoordinator();
  if (coordinator_) {
    // Subscribed before enabling, so a status change caused by enabling or by the first sync
    // reaches the handler. The status is also read once by hand, so the view has one without
    // waiting for a change.
    syncSub_ = coordinator_->onStatus(guard([this](const offline::SyncStatus& s) { edit().sync = s; }));
    edit().sync = coordinator_->status();
    coordinator_->setEnabled(true);
    if (deps_.isOnline && deps_.isOnline()) coordinator_->startSync();
  }

  // Last, because each factory gets a context that reads the session, receipt info and
  // coordinator. The slots fill one by one here, and show() and setReceiptInfo() read through
  // these pointers, so a factory must leave those calls for later.
  for (size_t i = 0; i < kFrameSlots.size(); ++i) {
    slots_[i] = std::make_unique<Slot>(*this, kFrameSlots[i]);
    build(*slots_[i]);
  }
}

FramePresenter::~FramePresenter() {
  // Screens first: they may hold on to the coordinator and the dialog.
  for (auto& slot : slots_)
    if (slot) slot->screen.reset();
  // Unsubscribed before disabling, so a status change caused by the shutdown no longer edits the
  // state of a frame being destroyed. Just the screens were reset above; the slots, which are
  // their contexts, outlive them.
  syncSub_.reset();
  if (coordinator_) coordinator_->setEnabled(false);
}

// The old screen is destroyed before the factory runs, so two screens of one slot never exist
// together. The build number rises even when the key has no factory and the slot stays a
// placeholder.
void FramePresenter::build(Slot& slot) {
  slot.screen.reset();
  ++slot.builds;
  changed();
  if (auto* factory = deps_.screens.find(slot.info().key)) slot.screen = (*factory)(slot);
}

// Gives nullptr for an unknown key as well as for a placeholder.
FrameScreen* FramePresenter::screenIn(const std::string& key) {
  for (auto& slot : slots_)
    if (slot->info().key == key) return slot->screen.get();
  return nullptr;
}

// Going from "pos" to "orders", the state changes first, then "pos" hears false and "orders" hears
// true. In that order visible() already gives the new answer inside both hooks. Asking for the
// slot already shown calls no hook.
void FramePresenter::show(const std::string& key) {
  if (key == state().screen) return;
  Slot* from = nullptr;
  Slot* to = nullptr;
  for (auto& slot : slots_) {
    if (slot->info().key == state().screen) from = slot.get();
    if (slot->info().key == key) to = slot.get();
  }
  if (!to) return;
  edit().screen = key;
  if (from && from->screen) from->screen->visibilityChanged(false);
  if (to->screen) to->screen->visibilityChanged(true);
}

// Every plugged screen is told, hidden ones and the one that asked for the change included, so a
// screen must not replace the info again unconditionally from its receiptInfoChanged hook.
void FramePresenter::setReceiptInfo(pos::ReceiptInfo info) {
  edit().receiptInfo = std::move(info);
  for (auto& slot : slots_)
    if (slot->screen) slot->screen->receiptInfoChanged(state().receiptInfo);
}

// Offline, or without the functions it needs, it ends at once and the info stays as it was. The
// same holds for a failed request or an answer that is not an object.
Task<void> FramePresenter::refreshReceiptInfo() {
  if (!deps_.isOnline || !deps_.isOnline() || !deps_.getJson) co_return;
  std::optional<Json> answer;
  try {
    auto get = step(deps_.getJson("/api/pos/receipt-info"));
    answer = co_await std::move(get);
  } catch (const bridge::PresenterGone&) {
    // Passed on ahead of the general handler, so the end of the presenter is not taken for a
    // failed request and the code below does not run on it.
    throw;
  } catch (const std::exception&) {
    co_return;  // the previous receipt info stays
  }
  if (!answer || !answer->is_object()) co_return;
  auto info = pos::ReceiptInfo::fromJson(*answer);
  // The paper width is this machine's choice, never the server's.
  info.receiptWidth = deps_.localReceiptWidth ? deps_.localReceiptWidth() : state().receiptInfo.receiptWidth;
  setReceiptInfo(std::move(info));
}

// Choosing the current branch, or any branch while a switch is running, does nothing. The steps
// run from the server inwards, and the state changes after the last one that can be refused, so a
// failure up to there leaves the old branch on screen.
Task<void> FramePresenter::chooseBranch(std::string branchId) {
  if (branchId == state().session.branchId || state().switching) co_return;
  edit().switching = true;
  // True just while the preferences name the new branch and the switch is not yet complete; it
  // tells the end of the method whether there is something to put back.
  bool stored = false;
  try {
    auto select = step(deps_.selectBranch(branchId));
    co_await std::move(select);
    DesktopSession next = state().session;
    next.branchId = branchId;
    for (const auto& b : next.branches)
      if (b.id == branchId) next.branchName = b.name;
    deps_.saveDesktopSession(next);
    stored = true;
    auto record = step(deps_.saveSessionRecord(sessionRecordFields(next)));
    co_await std::move(record);
    // Preferences and offline record now agree on the new branch, so a later error must not
    // restore the old one.
    stored = false;

    {
      // Must come before the rebuild below: the factories read the session through their slot and
      // would otherwise build for the old branch.
      auto& st = edit();
      st.session = next;
      st.screen = "pos";
    }
    shiftClose_->setCashierName(next.userFullName);
    for (auto& slot : slots_) {
      if (slot->perBranch()) {
        build(*slot);
      } else if (slot->screen) {
        slot->screen->sessionChanged(state().session);
      }
    }
    // The screen was set directly, not through show(), so no hook has run yet. Each screen is told
    // its visibility here, the newly built ones included.
    for (auto& slot : slots_)
      if (slot->screen) slot->screen->visibilityChanged(slot->visible());
    spawn(refreshReceiptInfo());
    deps_.logEvent("info", "auth", "Sucursal cambiada a " + next.branchName);
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception& e) {
    std::string message = e.what();
    // Only an ApiError with a text keeps its own message; another exception, or an empty text, is
    // logged as the fixed one.
    if (dynamic_cast<const ApiError*>(&e) == nullptr || message.empty()) message = kBranchSwitchFailed;
    deps_.logEvent("error", "auth", message);
  }
  // The till stays on the branch it shows; the next start must open that one too.
  if (stored) {
    // If the offline record failed, the state still holds the old session, and saving it undoes
    // the earlier write. An error here is swallowed so that the switching flag below is still
    // cleared.
    try {
      deps_.saveDesktopSession(state().session);
    } catch (const std::exception&) {
    }
  }
  edit().switching = false;
}

void FramePresenter::openShiftClose() { shiftClose_->open(); }

// The coordinator decides what activating the indicator means; the frame acts just when it asks
// for the sale screen.
void FramePresenter::syncIndicator() {
  if (!coordinator_) return;
  switch (coordinator_->activate()) {
    case offline::IndicatorAction::OpenSaleScreen:
      show("pos");
      break;
    default:
      break;
  }
}

void FramePresenter::becameVisible() {
  if (coordinator_) coordinator_->becameVisible();
}

void FramePresenter::openWebPanel() {
  if (!deps_.openWebPanel) return;
  // Failures are the API client's to log; nothing is shown.
  auto run = [](std::function<Task<void>()> open) -> Task<void> {
    try {
      auto task = open();
      co_await std::move(task);
    } catch (const std::exception&) {
    }
  };
  // The lambda captures nothing and takes the function by value, so the coroutine owns what it
  // needs after this method and its local lambda are gone.
  spawn(run(deps_.openWebPanel));
}

Json FramePresenter::view() const {
  const auto& st = state();
  Json slots = Json::array();
  for (const auto& slot : slots_) {
    // Lets the view be drawn while the constructor is still filling the slots.
    if (!slot) continue;
    slots.push_back(Json{{"key", slot->info().key},
                         {"label", slot->info().label},
                         {"plugged", slot->screen != nullptr},
                         {"build", slot->builds}});
  }
  Json admin;
  // Stays null below supervisor. The admin test sits inside the supervisor test, so a role must
  // pass both to get "Panel"; a supervisor who is no admin gets "Administrar".
  if (pos::isSupervisorOrAbove(st.session.userRole))
    admin = pos::isAdminRole(st.session.userRole) ? "Panel" : "Administrar";
  Json branches = Json::array();
  // With a single branch the list stays empty, as there is nothing to choose; two or more are all
  // listed, the current one included.
  if (st.session.branches.size() > 1)
    for (const auto& b : st.session.branches) branches.push_back(toJson(b));
  return Json{{"screen", st.screen},
              {"slots", std::move(slots)},
              {"adminButton", admin},
              {"branches", std::move(branches)},
              {"branchId", st.session.branchId},
              {"switching", st.switching},
              {"identity", st.session.branchName + " · " + st.session.userFullName + " · v" + deps_.version},
              {"sync", st.sync ? offline::syncStatusJson(*st.sync) : Json()},
              {"session", toJson(st.session)},
              {"receiptInfo", st.receiptInfo.toJson()}};
}

void FramePresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  // chooseBranch returns its task to the table, while openWebPanel spawns its own and returns at
  // once. closeShift just opens the dialog; the shift ends from there.
  bridge::Intents<FramePresenter>(table, bridge, "frame")
      .add("show", {{"key", ArgType::String}},
           [](FramePresenter& f, const Json& args) { f.show(args.at("key").get<std::string>()); })
      .add("chooseBranch", {{"branchId", ArgType::String}},
           [](FramePresenter& f, const Json& args) { return f.chooseBranch(args.at("branchId").get<std::string>()); })
      .add("closeShift", {}, [](FramePresenter& f, const Json&) { f.openShiftClose(); })
      .add("syncIndicator", {}, [](FramePresenter& f, const Json&) { f.syncIndicator(); })
      .add("becameVisible", {}, [](FramePresenter& f, const Json&) { f.becameVisible(); })
      .add("openWebPanel", {}, [](FramePresenter& f, const Json&) { f.openWebPanel(); });
  ShiftClosePresenter::registerIntents(table, bridge);
}

}  // namespace tallix::core
