#pragma once
// The shift-close dialog, published under topic "shiftClose":
//   {"open": bool, "state": "confirm" | "syncing" | "blocked" | "done",
//    "title": "Cerrar turno", "text": "...", "activity": bool,
//    "buttons": [{"action": "cancel" | "run" | "goToSale" | "exitKeepingSession",
//                 "label": "...", "primary": bool}],
//    "result": FlushResult | null}
// It lives as long as the frame; each opening starts at "confirm". Before the
// session ends it pushes what this machine still holds; when something stays
// behind the cashier decides what happens.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/presenter.h"
#include "offline/flush_before_close.h"
#include "runtime/async.h"

namespace tallix::core {

inline constexpr const char* kShiftCloseTitle = "Cerrar turno";
inline constexpr const char* kShiftCloseConfirmTail =
    ", si hay internet subimos las ventas de este PC a Tallix y cerramos la sesión. Si no hay red, las ventas ya "
    "están guardadas aquí: podés apagar igual.";
inline constexpr const char* kShiftCloseSyncing = "Subiendo a Tallix lo que se pueda…";
inline constexpr const char* kShiftCloseDone = "Listo. Cerrando Tallix POS…";
inline constexpr Clock::duration kShiftCloseExitDelay{900};

struct ShiftCloseDeps {
  // flushBeforeClose with its two attempts of 8000 ms; never throws.
  std::function<Task<offline::FlushResult>()> flush{};
  // POST "/api/auth/logout"; never fails.
  std::function<Task<void>()> signOut{};
  std::function<void()> clearToken{};
  std::function<void()> clearDesktopSession{};
  std::function<void()> clearShiftAlive{};
  std::function<void(const std::string& level, const std::string& category, const std::string& message)> logEvent{};
  bool desktopShell = false;
  // Asks the shell to end the process; throws when the request fails.
  std::function<void(int code)> exitProcess{};
};

// What the dialog asks of the frame.
struct ShiftCloseFrame {
  std::function<void()> loggedOut;  // the session is over: back to sign-in
  std::function<void()> showSale;   // close and show "pos"
};

struct ShiftCloseState {
  bool open = false;
  std::string state = "confirm";
  std::optional<offline::FlushResult> result;
};

class ShiftClosePresenter : public bridge::Presenter<ShiftCloseState> {
 public:
  ShiftClosePresenter(bridge::Bridge& bridge, asio::any_io_executor executor, ShiftCloseDeps deps,
                      ShiftCloseFrame frame, std::string cashierName);

  // Opens at "confirm"; while already open, nothing changes.
  void open();
  bool isOpen() const { return state().open; }

  // "Guardar y cerrar" and "Reintentar"; completes when the run has ended.
  Task<void> run();
  void startRun() { spawn(run()); }
  // "Seguir en caja": closes; a flush still running is no longer listened to.
  void cancel();
  // "Cerrar app": ends the process keeping the session and the queued work.
  void exitKeepingSession();
  // "Ir a Venta".
  void goToSale();

  void setCashierName(std::string name);
  // Whether the dialog shows the button of this action now.
  bool offers(std::string_view action) const;

  Json view() const override;

  // "shiftClose.run", "shiftClose.cancel", "shiftClose.exitKeepingSession",
  // "shiftClose.goToSale".
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> complete();
  void close();

  ShiftCloseDeps deps_;
  ShiftCloseFrame frame_;
  std::string cashierName_;
  // Each run and each closing bumps it, so a late answer knows it is stale.
  unsigned generation_ = 0;
};

}  // namespace tallix::core
