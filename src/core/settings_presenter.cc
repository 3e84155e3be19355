/*
 * Keeps the settings screen's state in step with the stored preferences and runs its printer,
 * update, log and clean-up actions. The setters write the preference first and then the state that
 * view() renders. The longer actions are coroutines that report through info or error.
 * clearLocalData() pauses on an event until answerConfirm() arrives as a separate intent. Session,
 * receipt info, account address and log count are not held in the state but read on every view()
 * call.
 */
#include "core/settings_presenter.h"

#include <algorithm>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "domain/receipt_layout.h"
#include "runtime/checked_integer.h"

namespace tallix::core {

SettingsPresenter::SettingsPresenter(SettingsDeps deps)
    : Presenter(deps.bridge, deps.executor, "settings"), deps_(std::move(deps)) {
  auto& s = edit();
  s.autoPrint = deps_.prefs.autoPrint();
  s.showReceived = deps_.prefs.showReceived();
  s.silentPrint = deps_.prefs.silentPrint();
  s.openDrawerOnCash = deps_.prefs.openDrawerOnCash();
  s.receiptWidth = deps_.prefs.receiptWidth();
  s.selectedPrinter = deps_.prefs.printerName().value_or("");
}

void SettingsPresenter::setShown(bool shown) {
  if (!shown) {
    // Dropping the subscription ends the republishing on log entries while the screen is hidden.
    logSub_.reset();
    return;
  }
  logSub_ = deps_.log.onChange(guard([this] { changed(); }));
  // The sale screen writes two of these preferences too: show what is stored now.
  auto& s = edit();
  s.autoPrint = deps_.prefs.autoPrint();
  s.showReceived = deps_.prefs.showReceived();
  s.silentPrint = deps_.prefs.silentPrint();
}

void SettingsPresenter::setAutoPrint(bool on) {
  deps_.prefs.setAutoPrint(on);
  edit().autoPrint = on;
}

void SettingsPresenter::setShowReceived(bool on) {
  deps_.prefs.setShowReceived(on);
  edit().showReceived = on;
}

void SettingsPresenter::setSilentPrint(bool on) {
  deps_.prefs.setSilentPrint(on);
  edit().silentPrint = on;
}

void SettingsPresenter::setOpenDrawerOnCash(bool on) {
  deps_.prefs.setOpenDrawerOnCash(on);
  edit().openDrawerOnCash = on;
}

void SettingsPresenter::setReceiptWidth(int width) {
  // Only 58 and 80 are kept: 80 stays 80, anything else, such as 72 or 0, becomes 58. The adjusted
  // value goes to the preference, the frame's setter and the state alike.
  width = width == 80 ? 80 : 58;
  deps_.prefs.setReceiptWidth(width);
  if (deps_.setReceiptWidth) deps_.setReceiptWidth(width);
  auto& s = edit();
  s.receiptWidth = width;
  s.info = "Ancho de boleta: " + std::to_string(width) + " mm";
}

Task<void> SettingsPresenter::listPrinters() {
  if (!deps_.desktopShell) {
    edit().info = "Lista de impresoras solo en la app de escritorio (Windows).";
    co_return;
  }
  std::vector<std::string> names;
  try {
    names = co_await step(deps_.listPrinters());
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception&) {
    names.clear();  // a failed listing looks like an empty one
  }
  auto& s = edit();
  auto stored = deps_.prefs.printerName();
  // A stored printer wins if it is still listed. Otherwise a sole printer is selected and stored,
  // even over another stored name: stored "A" with only "B" listed gives "B". With two or more and
  // no match, the selection stays as it was.
  if (stored && std::find(names.begin(), names.end(), *stored) != names.end()) {
    s.selectedPrinter = *stored;
  } else if (names.size() == 1) {
    s.selectedPrinter = names[0];
    deps_.prefs.setPrinterName(names[0]);
  }
  // The message needs names before it is moved from below. An empty list is stored as well, so
  // view() sends [] after an empty listing and null before the first one.
  s.info = names.empty() ? "Sin impresoras detectadas."
                         : std::to_string(names.size()) + " impresora(s) detectada(s).";
  s.printers = std::move(names);
}

void SettingsPresenter::choosePrinter(const std::string& name) {
  deps_.prefs.setPrinterName(name);  // empty removes the key: the default printer is used
  auto& s = edit();
  // Read back rather than copied from name, so the screen shows what the preferences hold.
  s.selectedPrinter = deps_.prefs.printerName().value_or("");
  s.info = s.selectedPrinter.empty() ? "Se usará la impresora predeterminada de Windows."
                                     : "Impresora seleccionada: " + s.selectedPrinter;
}

pos::TicketData SettingsPresenter::testTicket() const {
  pos::TicketRequest r;
  r.ticketNumber = 1;
  r.items = {pos::TicketItem{"Prueba Tallix POS", 1, 1000, 1000}};
  r.total = 1000;
  r.branchName = deps_.session().branchName;
  r.receiptInfo = deps_.receiptInfo();
  // Set after receiptInfo is copied, or the frame's width would replace the one chosen here.
  r.receiptInfo.receiptWidth = state().receiptWidth;
  r.reprint = true;
  return pos::buildTicketData(r);
}

Task<void> SettingsPresenter::printTest() {
  if (!(deps_.prefs.silentPrint() && deps_.desktopShell)) {
    edit().info = "Activa impresión silenciosa y usa la app Windows para prueba directa.";
    co_return;
  }
  bool printed = co_await step(deps_.printReceiptText(pos::layoutReceipt(testTicket())));
  edit().info = printed ? "Boleta de prueba enviada a la impresora." : "Error al imprimir. Revisa los registros.";
}

Task<void> SettingsPresenter::update(bool install) {
  // The busy flag admits one check or install at a time; a second request returns without changing
  // the state.
  if (!deps_.desktopShell || state().updateBusy) co_return;
  {
    // The block ends this reference before the wait; the state is fetched anew afterwards.
    auto& s = edit();
    s.updateBusy = true;
    s.error.clear();
  }
  UpdateResult r;
  try {
    r = co_await step(deps_.update(install));
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception& e) {
    r = UpdateResult{"error", std::nullopt, std::string(e.what())};
  }
  // A status outside these four changes neither text, but the busy flag is cleared all the same.
  // For example, "available" with version "2.1.0" shows "v2.1.0" in info.
  auto& s = edit();
  if (r.status == "unavailable") s.info = "Actualizaciones no disponibles en este entorno.";
  else if (r.status == "current") s.info = "Ya tienes la última versión instalada.";
  else if (r.status == "available")
    s.info = "Hay una actualización disponible: v" + r.version.value_or("") + ". Pulsa «Instalar actualización».";
  else if (r.status == "error") s.error = r.message.value_or(kUpdateErrorMessage);
  s.updateBusy = false;
}

Task<void> SettingsPresenter::copyLogs() {
  bool copied = co_await step(deps_.log.copyLogsToClipboard());
  edit().info = copied ? "Registros copiados al portapapeles." : "No se pudo copiar. Revisa permisos.";
}

Task<void> SettingsPresenter::copyLogFile() {
  auto text = co_await step(deps_.log.readLogFile(500));
  // No file and an empty file get the same message, and the clipboard is left alone.
  if (!text || text->empty()) {
    edit().info = "El archivo de registro solo está disponible en la app Windows instalada.";
    co_return;
  }
  bool copied = false;
  try {
    copied = co_await step(deps_.setClipboard(*text));
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception&) {
  }
  if (copied) edit().info = "Últimas 500 líneas del archivo de registro copiadas al portapapeles.";
  else edit().error = "No se pudo copiar el archivo de registro.";
}

void SettingsPresenter::clearLogs() {
  deps_.log.clearLogs();
  edit().info = "Registros borrados.";
}

Task<void> SettingsPresenter::clearLocalData() {
  // One question at a time: a second request while the prompt is up would replace answered_ and
  // leave the first waiter without its event.
  if (state().confirming) co_return;
  edit().confirming = true;
  // The local pointer keeps the event alive through the wait, because answerConfirm() moves the
  // member away.
  auto answered = std::make_shared<Event>(deps_.executor);
  answered_ = answered;
  co_await step(answered->wait());
  edit().confirming = false;
  // answer_ was written before the event was set, so it holds the reply to this question. On no,
  // nothing is deleted and no message appears.
  if (!answer_) co_return;
  try {
    co_await step(deps_.clearLocalDatabase());
    edit().info = "Datos locales borrados. Cierra sesión y vuelve a entrar para recargar el catálogo.";
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (const std::exception&) {
    edit().error = "No se pudo borrar el almacenamiento local.";
  }
}

void SettingsPresenter::answerConfirm(bool yes) {
  if (!answered_) return;
  // The answer must be in place before set() wakes the waiter.
  answer_ = yes;
  // Moving empties answered_, so a further answer returns at the top: after yes, a late no changes
  // nothing.
  auto answered = std::move(answered_);
  answered->set();
}

Json SettingsPresenter::view() const {
  const auto& s = state();
  const auto& session = deps_.session();
  const auto& info = deps_.receiptInfo();
  Json printers = s.printers ? Json(*s.printers) : Json();
  // businessName falls back to the session's organization name when the receipt info has none.
  // confirm carries the question text only while confirming is true, which is how the view learns
  // to ask.
  return {{"autoPrint", s.autoPrint},
          {"showReceived", s.showReceived},
          {"silentPrint", s.silentPrint},
          {"openDrawerOnCash", s.openDrawerOnCash},
          {"receiptWidth", s.receiptWidth},
          {"printers", printers},
          {"selectedPrinter", s.selectedPrinter},
          {"desktopShell", deps_.desktopShell},
          {"updateBusy", s.updateBusy},
          {"info", s.info},
          {"error", s.error},
          {"branchName", session.branchName},
          {"userFullName", session.userFullName},
          {"accountUrl", deps_.baseUrl ? deps_.baseUrl() : std::string()},
          {"businessName", info.businessName.empty() ? session.organizationName : info.businessName},
          {"version", deps_.version},
          {"logCount", deps_.log.entryCount()},
          {"confirm", s.confirming ? Json(kClearLocalDataQuestion) : Json()}};
}

void SettingsPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  // A width for which integerOf gives no value becomes 0 and so ends as 58. clearLocalData goes
  // through askClearLocalData(), which spawns the wait, so its intent does not wait for the
  // answer.
  bridge::Intents<SettingsPresenter>(table, bridge, "settings")
      .add("setAutoPrint", {{"on", ArgType::Bool}},
           [](SettingsPresenter& p, const Json& a) { p.setAutoPrint(a["on"].get<bool>()); })
      .add("setShowReceived", {{"on", ArgType::Bool}},
           [](SettingsPresenter& p, const Json& a) { p.setShowReceived(a["on"].get<bool>()); })
      .add("setSilentPrint", {{"on", ArgType::Bool}},
           [](SettingsPresenter& p, const Json& a) { p.setSilentPrint(a["on"].get<bool>()); })
      .add("setOpenDrawerOnCash", {{"on", ArgType::Bool}},
           [](SettingsPresenter& p, const Json& a) { p.setOpenDrawerOnCash(a["on"].get<bool>()); })
      .add("setReceiptWidth", {{"width", ArgType::Integer}},
           [](SettingsPresenter& p, const Json& a) { p.setReceiptWidth(integerOf<int>(a["width"]).value_or(0)); })
      .add("listPrinters", {}, [](SettingsPresenter& p, const Json&) { return p.listPrinters(); })
      .add("choosePrinter", {{"name", ArgType::String}},
           [](SettingsPresenter& p, const Json& a) { p.choosePrinter(a["name"].get<std::string>()); })
      .add("printTest", {}, [](SettingsPresenter& p, const Json&) { return p.printTest(); })
      .add("checkUpdate", {}, [](SettingsPresenter& p, const Json&) { return p.update(false); })
      .add("installUpdate", {}, [](SettingsPresenter& p, const Json&) { return p.update(true); })
      .add("copyLogs", {}, [](SettingsPresenter& p, const Json&) { return p.copyLogs(); })
      .add("copyLogFile", {}, [](SettingsPresenter& p, const Json&) { return p.copyLogFile(); })
      .add("clearLogs", {}, [](SettingsPresenter& p, const Json&) { p.clearLogs(); })
      .add("clearLocalData", {}, [](SettingsPresenter& p, const Json&) { p.askClearLocalData(); })
      .add("answerConfirm", {{"yes", ArgType::Bool}},
           [](SettingsPresenter& p, const Json& a) { p.answerConfirm(a["yes"].get<bool>()); });
}

}  // namespace tallix::core
