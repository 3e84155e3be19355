#include "platform/linux/cups_printer_system.h"

#include <cups/cups.h>

namespace tallix::platform {

namespace {

struct Dests {
  cups_dest_t* list = nullptr;
  int count = 0;
  Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(count, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
};

}  // namespace

bool ippSucceeded(int status) { return status >= IPP_STATUS_OK && status < IPP_STATUS_REDIRECTION_OTHER_SITE; }

std::vector<std::string> CupsPrinterSystem::listPrinters() {
  Dests dests;
  std::vector<std::string> names;
  for (int i = 0; i < dests.count; ++i)
    // Instances are option presets of a queue, not printers of their own.
    if (!dests.list[i].instance) names.emplace_back(dests.list[i].name);
  return names;
}

std::optional<std::string> CupsPrinterSystem::defaultPrinter() {
  Dests dests;
  // Looks up the user's default (lpoptions, LPDEST/PRINTER, then the server's).
  cups_dest_t* d = cupsGetDest(nullptr, nullptr, dests.count, dests.list);
  if (!d || !d->name) return std::nullopt;
  return std::string(d->name);
}

void CupsPrinterSystem::printRaw(const std::string& printer, const std::string& jobName, const std::string& bytes) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
  if (!dest) throw Failure{Stage::Open};
  cupsFreeDests(1, dest);

  int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), jobName.c_str(), 0, nullptr);
  if (job <= 0) throw Failure{Stage::StartDoc};

  // A job that was not accepted whole is cancelled, so a failure never prints half a receipt.
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job, jobName.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
    throw Failure{Stage::StartPage};
  }
  bool written = cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
  bool finished = ippSucceeded(cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str()));
  if (!written || !finished) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
    throw Failure{Stage::Write};
  }
}

std::unique_ptr<PrinterSystem> makePrinterSystem() { return std::make_unique<CupsPrinterSystem>(); }

}  // namespace tallix::platform
