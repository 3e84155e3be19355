#pragma once
// The OS print spooler, as the receipt printer command needs it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallix::platform {

class PrinterSystem {
 public:
  virtual ~PrinterSystem() = default;
  // Local printers and the user's printer connections, in spooler order;
  // empty when enumeration fails.
  virtual std::vector<std::string> listPrinters() = 0;
  virtual std::optional<std::string> defaultPrinter() = 0;

  enum class Stage { Open, StartDoc, StartPage, Write };
  struct Failure {
    Stage stage;
  };
  // One raw job, one page, one write. Throws Failure naming the failed stage.
  virtual void printRaw(const std::string& printer, const std::string& jobName, const std::string& bytes) = 0;
};

// The system's spooler: CUPS on Linux, the Windows print spooler on Windows.
std::unique_ptr<PrinterSystem> makePrinterSystem();

}  // namespace tallix::platform
