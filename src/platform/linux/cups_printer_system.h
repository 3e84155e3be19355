#pragma once
// The print spooler through libcups: the destinations of the CUPS server in
// force (CUPS_SERVER, client.conf or the local scheduler) and raw jobs.
#include "platform/printer_system.h"

namespace tallix::platform {

// Every "successful-ok-…" IPP status is a success, not only plain OK: a job
// accepted with an attribute ignored has printed and must not be cancelled.
bool ippSucceeded(int status);

class CupsPrinterSystem : public PrinterSystem {
 public:
  std::vector<std::string> listPrinters() override;
  std::optional<std::string> defaultPrinter() override;
  void printRaw(const std::string& printer, const std::string& jobName, const std::string& bytes) override;
};

}  // namespace tallix::platform
