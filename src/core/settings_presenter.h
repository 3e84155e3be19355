#pragma once
// The settings screen ("Ajustes"), topic "settings": the till's printing
// preferences, a test receipt, session and version information with the
// manual update buttons, and the support tools. It lives as long as the frame.
//
//   {"autoPrint", "showReceived", "silentPrint", "openDrawerOnCash": bool, "receiptWidth": 58|80,
//    "printers": [names] (listed only after "Ver impresoras"), "selectedPrinter": "",
//    "desktopShell": bool, "updateBusy": bool, "info": "", "error": "",
//    "branchName", "userFullName", "accountUrl", "businessName", "version",
//    "logCount": n, "confirm": question text | null}
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/presenter.h"
#include "services/desktop_session.h"
#include "core/updates.h"
#include "domain/receipt_records.h"
#include "runtime/async.h"
#include "runtime/listeners.h"

namespace tallix::core {

class Preferences;
class DiagnosticLog;

inline constexpr const char* kClearLocalDataQuestion =
    "¿Borrar catálogo guardado, cola de ventas, borrador de caja y caché local? No afecta ventas ya sincronizadas en "
    "la plataforma.";

struct SettingsDeps {
  asio::any_io_executor executor;
  bridge::Bridge& bridge;
  Preferences& prefs;
  DiagnosticLog& log;
  bool desktopShell = false;
  std::string version;
  // The frame's current session and receipt info, and the width setter.
  std::function<const DesktopSession&()> session{};
  std::function<const pos::ReceiptInfo&()> receiptInfo{};
  std::function<void(int width)> setReceiptWidth{};
  // The shell's printer listing; an empty list on failure.
  std::function<Task<std::vector<std::string>>()> listPrinters{};
  // printReceiptText: true when the text reached a printer.
  std::function<Task<bool>(std::string text)> printReceiptText{};
  // The manual update operation; with install on and an update found the process ends.
  std::function<Task<UpdateResult>(bool install)> update{};
  std::function<Task<bool>(std::string text)> setClipboard{};
  std::function<Task<void>()> clearLocalDatabase{};
  std::function<std::string()> baseUrl{};
};

struct SettingsState {
  bool autoPrint = true;
  bool showReceived = false;
  bool silentPrint = true;
  bool openDrawerOnCash = false;
  int receiptWidth = 58;
  std::optional<std::vector<std::string>> printers;  // none until listed
  std::string selectedPrinter;
  bool updateBusy = false;
  std::string info;
  std::string error;
  bool confirming = false;
};

class SettingsPresenter : public bridge::Presenter<SettingsState> {
 public:
  explicit SettingsPresenter(SettingsDeps deps);

  void setAutoPrint(bool on);
  void setShowReceived(bool on);
  void setSilentPrint(bool on);
  // "Abrir cajón al cobrar en efectivo".
  void setOpenDrawerOnCash(bool on);
  void setReceiptWidth(int width);
  Task<void> listPrinters();
  void choosePrinter(const std::string& name);
  Task<void> printTest();
  Task<void> update(bool install);
  Task<void> copyLogs();
  Task<void> copyLogFile();
  void clearLogs();
  // Asks the view for the yes/no prompt and waits for answerConfirm().
  Task<void> clearLocalData();
  void answerConfirm(bool yes);
  // clearLocalData() without waiting for the answer (the intent).
  void askClearLocalData() { spawn(clearLocalData()); }

  // Publishes again: the log count, session and receipt info are read live,
  // so the frame calls this when they change.
  void refresh() { changed(); }
  // Shown: the checkboxes are read again from the preferences, and every
  // entry written to the log (or its clearing) publishes the new count.
  void setShown(bool shown);

  // The exact test ticket, with the width chosen here.
  pos::TicketData testTicket() const;

  Json view() const override;
  // "settings.<intent>": setAutoPrint/setShowReceived/setSilentPrint/setOpenDrawerOnCash {on},
  // setReceiptWidth {width}, listPrinters, choosePrinter {name}, printTest,
  // checkUpdate, installUpdate, copyLogs, copyLogFile, clearLogs,
  // clearLocalData, answerConfirm {yes}.
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  SettingsDeps deps_;
  std::shared_ptr<Event> answered_;
  bool answer_ = false;
  Subscription logSub_;
};

}  // namespace tallix::core
