#pragma once
// The application frame of a signed-in cashier, published under topic "frame":
//   {"screen": "pos" | ...,                       the visible slot
//    "slots": [{"key", "label", "plugged", "build"}],  in button order; build
//                                                  changes when the slot's screen is built anew
//    "adminButton": "Panel" | "Administrar" | null,
//    "branches": [{"id", "name"}],                  empty unless there are several
//    "branchId": "...", "switching": bool,
//    "identity": "<branch> · <cashier> · v<version>",
//    "sync": indicator state | null,
//    "session": DesktopSession, "receiptInfo": ReceiptInfo}
// It keeps the shift's session, the six screens (see core/frame_screen.h for
// how a screen plugs in), the receipt info, the sync coordinator and the
// shift-close dialog (topic "shiftClose").
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/presenter.h"
#include "services/desktop_session.h"
#include "core/frame_screen.h"
#include "core/shift_close_presenter.h"
#include "offline/sync_coordinator.h"
#include "domain/receipt_records.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {

class CoreServices;

struct FrameSlotInfo {
  const char* key;
  const char* label;
};
inline constexpr std::array<FrameSlotInfo, 6> kFrameSlots{{{"pos", "Venta"},
                                                          {"orders", "Pedidos"},
                                                          {"returns", "Devoluciones"},
                                                          {"consumption", "Consumo"},
                                                          {"expenses", "Gastos"},
                                                          {"settings", "Ajustes"}}};

inline constexpr const char* kBranchSwitchFailed = "Error al cambiar sucursal";

struct FrameDeps {
  asio::any_io_executor executor;
  bridge::Bridge& bridge;
  DesktopSession session{};
  bool desktopShell = false;
  std::string version{};  // the interface version shown in the bar
  std::function<bool()> isOnline{};
  // GET through apiRequest.
  std::function<Task<std::optional<Json>>(std::string path)> getJson{};
  // Select branch on the server (a token in the answer replaces the current one).
  std::function<Task<void>(std::string branchId)> selectBranch{};
  std::function<void(const DesktopSession&)> saveDesktopSession{};
  std::function<Task<void>(Json fields)> saveSessionRecord{};
  // The local receipt width (58 or 80).
  std::function<int()> localReceiptWidth{};
  std::function<void(const std::string& level, const std::string& category, const std::string& message)> logEvent{};
  std::function<void()> setShiftAlive{};
  std::function<void()> enterFullscreen{};
  std::function<Task<void>()> openWebPanel{};
  // Inside the shell: listens to the main window's close requests until the
  // returned remover is called. Empty outside the shell.
  std::function<std::function<void()>(std::function<void()>)> listenCloseRequests{};
  // The frame's coordinator; empty runs without one.
  std::function<std::unique_ptr<offline::SyncCoordinator>()> makeCoordinator{};
  ShiftCloseDeps shiftClose{};
  // The cashier with this login is at the till (the shift's journal); empty: none kept.
  std::function<Task<void>(std::string loginId)> beginShift{};
  FrameScreens screens{};
  // The session ended here (shift closed): the root shows sign-in.
  std::function<void()> loggedOut{};
};

// The frame's dependencies over the process's services, its coordinator and
// the shift close's flush included. The caller fills in the screens, the close
// requests, full screen, the web panel, exitProcess and the logged-out notification.
FrameDeps frameDepsFrom(asio::any_io_executor executor, bridge::Bridge& bridge, CoreServices& services,
                        DesktopSession session);

struct FrameState {
  DesktopSession session;
  std::string screen = "pos";
  bool switching = false;
  pos::ReceiptInfo receiptInfo;
  std::optional<offline::SyncStatus> sync;
};

class FramePresenter : public bridge::Presenter<FrameState> {
 public:
  explicit FramePresenter(FrameDeps deps);
  ~FramePresenter() override;

  // The visible slot; unknown keys are ignored.
  void show(const std::string& key);
  // The branch selector.
  Task<void> chooseBranch(std::string branchId);
  // "Cerrar turno", and every close request of the window.
  void openShiftClose();
  // The sync indicator was activated.
  void syncIndicator();
  // The window was shown again (restored after being minimised).
  void becameVisible();
  void openWebPanel();
  // Completes when the receipt info refresh has ended.
  Task<void> refreshReceiptInfo();

  // The screen in a slot (nullptr for a placeholder).
  FrameScreen* screenIn(const std::string& key);
  ShiftClosePresenter& shiftClose() { return *shiftClose_; }
  offline::SyncCoordinator* coordinator() { return coordinator_.get(); }

  Json view() const override;

  // "frame.show" {key}, "frame.chooseBranch" {branchId}, "frame.closeShift",
  // "frame.syncIndicator", "frame.becameVisible", "frame.openWebPanel"; with
  // the dialog's intents.
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  class Slot;
  void build(Slot& slot);
  void setReceiptInfo(pos::ReceiptInfo info);

  FrameDeps deps_;
  std::array<std::unique_ptr<Slot>, kFrameSlots.size()> slots_;
  std::unique_ptr<offline::SyncCoordinator> coordinator_;
  offline::Subscription syncSub_;
  std::unique_ptr<ShiftClosePresenter> shiftClose_;
};

}  // namespace tallix::core
