#pragma once
// Sending receipt text to the printer through the shell's "print_ticket_text",
// and the print job of a screen: one ticket at a time, cancelled when replaced.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/receipt_records.h"
#include "runtime/async.h"
#include "runtime/weak_ref.h"

namespace tallix::core {
class Preferences;
class DiagnosticLog;
}  // namespace tallix::core

namespace tallix::pos {

// "print_ticket_text" with `text` and `printerName` (none = default printer);
// completes when the printer took the job, throws when it did not.
using PrintTicketText = std::function<Task<void>(std::string text, std::optional<std::string> printerName)>;

class ReceiptPrinter {
 public:
  struct Deps {
    PrintTicketText printTicketText;
    bool desktopShell = false;
    core::Preferences& prefs;
    core::DiagnosticLog& log;
  };
  explicit ReceiptPrinter(Deps deps) : deps_(std::move(deps)) {}

  // True when the text reached a printer; false outside the shell or on failure.
  Task<bool> printReceiptText(std::string text);
  bool desktopShell() const { return deps_.desktopShell; }

 private:
  Deps deps_;
};

// The ticket a screen has to print. Inside the shell it is printed at once and
// cleared when the command returns; outside, 150 ms later the view is asked to
// open its print dialog with the receipt text and the ticket is cleared when
// the view reports "afterprint". A new ticket cancels the job of the old one.
class PrintJob {
 public:
  struct Deps {
    asio::any_io_executor executor;
    std::function<Task<bool>(std::string text)> printReceiptText;
    bool desktopShell = false;
    // Outside the shell: put this text in the print area and print it.
    std::function<void(const std::string& receiptText)> openPrintDialog;
    // The ticket to print changed (set or cleared): publish the screen.
    std::function<void()> changed;
  };
  explicit PrintJob(Deps deps);
  ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // `prefix` goes to the printer before the receipt's text, in the same job
  // (inside the shell only: a printer command, not text to show).
  void setTicket(std::optional<TicketData> ticket, std::string prefix = {});
  // The view's "afterprint"; only the first report for the waiting job counts.
  void afterPrint();

  const std::optional<TicketData>& ticket() const { return ticket_; }
  // What the hidden print area holds: the waiting ticket's text, or nothing.
  std::string printAreaText() const;

 private:
  void clear(std::uint64_t job);
  Deps deps_;
  std::optional<TicketData> ticket_;
  std::uint64_t job_ = 0;
  std::uint64_t awaitingAfterPrint_ = 0;
  std::unique_ptr<Timer> timer_;
  WeakRefFactory<PrintJob> weak_{this};
};

}  // namespace tallix::pos
