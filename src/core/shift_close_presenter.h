#pragma once
// The shift-close dialog, published under topic "shiftClose":
//   {"open": bool, "state": "confirm" | "syncing" | "blocked" | "done",
//    "title": "Cerrar turno", "text": "...", "activity": bool,
//    "buttons": [{"action": "cancel" | "run" | "goToSale" | "exitKeepingSession",
//                 "label": "...", "primary": bool}],
//    "result": FlushResult | null}
//    "summary": {"button": "Resumen del turno" | null, "shown": bool, "loading": bool,
//                "rows": [{"label", "value", "strong": bool, "indent": bool}],
//                "openingFloat": digits, "counted": digits,
//                "difference": {"text", "tone": "success" | "warning" | "error"} | null,
//                "printLabel": "Imprimir resumen" | "Imprimiendo…", "printing": bool,
//                "message": "", "error": ""}
// It lives as long as the frame; each opening starts at "confirm". Before the
// session ends it pushes what this machine still holds; when something stays
// behind the cashier decides what happens. Beside that flow, and never in its
// way, the shift's summary: the drawer counted against the expected cash, and
// the shift report on the receipt printer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/presenter.h"
#include "domain/receipt_records.h"
#include "domain/shift_report.h"
#include "offline/flush_before_close.h"
#include "offline/shift_journal.h"
#include "runtime/async.h"
#include "services/desktop_session.h"

namespace tallix::core {

inline constexpr const char* kShiftCloseTitle = "Cerrar turno";
inline constexpr const char* kShiftCloseConfirmTail =
    ", si hay internet subimos las ventas de este PC a Tallix y cerramos la sesión. Si no hay red, las ventas ya "
    "están guardadas aquí: podés apagar igual.";
inline constexpr const char* kShiftCloseSyncing = "Subiendo a Tallix lo que se pueda…";
inline constexpr const char* kShiftCloseDone = "Listo. Cerrando Tallix POS…";
inline constexpr Clock::duration kShiftCloseExitDelay{900};
inline constexpr const char* kShiftSummaryButton = "Resumen del turno";
inline constexpr const char* kShiftSummaryPrinted = "Resumen enviado a la impresora.";
inline constexpr const char* kShiftSummaryPrintFailed = "Error al imprimir. Revisa los registros.";
inline constexpr const char* kShiftSummaryNoPrinter = "El resumen se imprime en la app de escritorio (Windows).";
inline constexpr const char* kShiftSummaryUnreadable = "No se pudo leer el turno de este PC.";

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

  // The shift's summary. Without loadShift the summary shows an empty shift.
  std::function<Task<offline::ShiftSnapshot>()> loadShift{};
  std::function<Task<void>(std::optional<std::int64_t> amount)> saveOpeningFloat{};
  std::function<Task<void>(std::optional<std::int64_t> openingFloat, std::optional<std::int64_t> counted)> endShift{};
  // The register assigned to this PC as last known here; "" when none.
  std::function<Task<std::string>()> registerName{};
  // The frame's session and receipt information as they are now.
  std::function<DesktopSession()> session{};
  std::function<pos::ReceiptInfo()> receiptInfo{};
  // The receipt printer's raw path: true when the text reached a printer.
  std::function<Task<bool>(std::string text)> printReport{};
};

// What the dialog asks of the frame.
struct ShiftCloseFrame {
  std::function<void()> loggedOut;  // the session is over: back to sign-in
  std::function<void()> showSale;   // close and show "pos"
};

struct ShiftSummaryState {
  bool shown = false;
  bool loading = false;
  bool printing = false;
  offline::ShiftSnapshot shift;
  pos::ShiftFigures figures;
  std::string openingFloat;  // digits as typed
  std::string counted;
  std::string message;
  std::string error;
};

struct ShiftCloseState {
  bool open = false;
  std::string state = "confirm";
  std::optional<offline::FlushResult> result;
  ShiftSummaryState summary;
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

  // "Resumen del turno": shows the summary, read afresh, or hides it.
  void toggleSummary();
  Task<void> loadSummary();
  // The two amounts as typed; only their digits are kept.
  void setOpeningFloat(const std::string& typed);
  void setCounted(const std::string& typed);
  // "Imprimir resumen"; completes when the printer answered.
  Task<void> printSummary();
  void startPrintSummary() { spawn(printSummary()); }
  // The report as it would print now.
  pos::ShiftReport summaryReport(std::string registerName) const;

  void setCashierName(std::string name);
  // Whether the dialog shows the button of this action now.
  bool offers(std::string_view action) const;

  Json view() const override;

  // "shiftClose.run", "shiftClose.cancel", "shiftClose.exitKeepingSession",
  // "shiftClose.goToSale"; "shiftClose.toggleSummary",
  // "shiftClose.setOpeningFloat" {text}, "shiftClose.setCounted" {text},
  // "shiftClose.printSummary".
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> complete();
  void close();
  Json summaryView() const;
  std::optional<std::int64_t> openingFloatAmount() const;

  ShiftCloseDeps deps_;
  ShiftCloseFrame frame_;
  std::string cashierName_;
  // Each run and each closing bumps it, so a late answer knows it is stale.
  unsigned generation_ = 0;
  // Each reading of the shift bumps it, so an older answer is dropped.
  unsigned summaryReads_ = 0;
};

}  // namespace tallix::core
