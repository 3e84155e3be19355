/*
 * Sends receipt text to the desktop shell's printer and runs a screen's print job for one ticket.
 * setTicket lays the ticket out, then either spawns the shell print or arms a timer that asks the
 * view for its dialog. Both paths end in clear, the second through afterPrint. Each setTicket call
 * takes a new job number, which late completions are compared with, so they cannot clear a newer
 * ticket.
 */
#include "pos/receipt_printer.h"

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "domain/receipt_layout.h"

namespace tallix::pos {

Task<bool> ReceiptPrinter::printReceiptText(std::string text) {
  if (!deps_.desktopShell) co_return false;
  std::optional<std::string> name = deps_.prefs.printerName();
  // An empty stored name counts as unset, so both the print call and the log entry below treat it
  // as the default printer.
  if (name && name->empty()) name.reset();
  bool ok = true;
  try {
    auto task = deps_.printTicketText(std::move(text), name);
    co_await std::move(task);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // The shell's failure is a bare text with nothing worth showing.
    deps_.log.logEvent("error", "print", "Error al imprimir");
    co_return false;
  }
  deps_.log.logEvent("info", "print",
                     name ? "Boleta enviada a impresora «" + *name + "»" : std::string("Boleta enviada a impresora predeterminada"));
  co_return true;
}

PrintJob::PrintJob(Deps deps) : deps_(std::move(deps)) {}

PrintJob::~PrintJob() {
  if (timer_) timer_->cancel();
}

std::string PrintJob::printAreaText() const { return ticket_ ? layoutReceipt(*ticket_) : std::string(); }

void PrintJob::clear(std::uint64_t job) {
  if (job != job_) return;  // a replaced job clears nothing
  ticket_.reset();
  awaitingAfterPrint_ = 0;
  if (deps_.changed) deps_.changed();
}

void PrintJob::setTicket(std::optional<TicketData> ticket, std::string prefix) {
  // The number rises even when no ticket is given, so passing none also retires the pending job.
  const std::uint64_t job = ++job_;
  if (timer_) timer_->cancel();
  timer_.reset();
  awaitingAfterPrint_ = 0;
  ticket_ = std::move(ticket);
  if (deps_.changed) deps_.changed();
  if (!ticket_) return;

  std::string text = layoutReceipt(*ticket_);
  auto alive = weak_.ref();
  if (deps_.desktopShell) {
    // The print function is copied into the closure because the coroutine may outlive this object;
    // members are reached only after the alive check.
    asio::co_spawn(
        deps_.executor,
        [this, alive, job, text = std::move(prefix) + text, print = deps_.printReceiptText]() mutable -> Task<void> {
          try {
            auto task = print(std::move(text));
            co_await std::move(task);
          } catch (...) {
            // Logged by the printer; the sale stays confirmed.
          }
          if (alive) clear(job);
        },
        asio::detached);
    return;
  }
  timer_ = std::make_unique<Timer>(deps_.executor);
  timer_->expires_after(std::chrono::milliseconds(150));
  timer_->async_wait([this, alive, job, text = std::move(text)](const boost::system::error_code& ec) {
    // Cancelling can come too late for a handler already queued, which then runs without an error;
    // the job comparison stops it.
    if (ec || !alive || job != job_) return;
    awaitingAfterPrint_ = job;
    if (deps_.openPrintDialog) deps_.openPrintDialog(text);
  });
}

void PrintJob::afterPrint() {
  // Job numbers in use start at 1, so 0 can mean that nothing waits.
  if (awaitingAfterPrint_ == 0 || awaitingAfterPrint_ != job_) return;
  clear(awaitingAfterPrint_);
}

}  // namespace tallix::pos
