#pragma once
// A screen's receipt printing inside the shell, over the private CUPS raw queue
// (scripts/test-services/cups.sh): the native print command on its own worker
// with inert stand-ins for the commands' other facilities, and the receipt
// printer on top, with the caller's preferences and log. Build it after
// TALLIX_REQUIRE_SERVICE("TALLIX_TEST_CUPS"): it empties the queue's output file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/cups_printer_system.h"
#include "pos/receipt_printer.h"
#include "runtime/http_client.h"
#include "shell/native_commands.h"
#include "support/cups_queue.h"

namespace tallix::testing {

struct NativePrint {
  NativePrint(core::Preferences& prefs, core::DiagnosticLog& log)
      : printer({[this](std::string text, std::optional<std::string> name) {
                   return native.printTicketText(std::move(text), std::move(name));
                 },
                 true, prefs, log}) {
    std::ofstream(out, std::ios::trunc).close();
  }

  // What the queue wrote once it holds as many bytes as `text`'s job (or after
  // the wait's limit): compare it with receiptJob(text).
  std::string queued(const std::string& text) const { return bytesOnceWritten(out, receiptJob(text).size()); }

  const std::string out = std::getenv("TALLIX_TEST_CUPS_OUT");
  Worker worker{"native"};
  platform::CupsPrinterSystem printers;
  NoVault vault;
  NoOpener opener;
  HttpClient http;
  shell::NativeCommands native{shell::NativeCommandDeps{
      worker.executor(), printers, vault, [] { return std::filesystem::path("/nonexistent"); }, opener, http, nullptr}};
  pos::ReceiptPrinter printer;
};

}  // namespace tallix::testing
