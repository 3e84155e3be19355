// The Windows print spooler: the local printers and the user's printer
// connections, the user's default printer, and raw jobs.
#include "platform/printer_system.h"

#include <windows.h>
#include <winspool.h>

#include <limits>
#include <vector>

#include "platform/windows/win_text.h"

// wingdi.h names a function StartDoc through a macro; here it is the stage.
#undef StartDoc

namespace tallix::platform {
namespace {

using windows::narrow;
using windows::wide;

class SpoolerPrinterSystem final : public PrinterSystem {
 public:
  std::vector<std::string> listPrinters() override {
    // Level 4 reads names from the registry without asking each printer.
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (EnumPrintersW(flags, nullptr, 4, buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                        &needed, &count))
        break;
      // A printer added between the two calls needs a bigger buffer again.
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
      buffer.resize(needed);
      count = 0;
    }
    std::vector<std::string> names;
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
      if (info[i].pPrinterName) names.push_back(narrow(info[i].pPrinterName));
    return names;
  }

  std::optional<std::string> defaultPrinter() override {
    DWORD size = 0;
    if (GetDefaultPrinterW(nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
      return std::nullopt;  // ERROR_FILE_NOT_FOUND: the user has no default printer
    std::wstring name(size, L'\0');
    if (!GetDefaultPrinterW(name.data(), &size)) return std::nullopt;
    name.resize(wcsnlen(name.c_str(), name.size()));
    return narrow(name);
  }

  void printRaw(const std::string& printer, const std::string& jobName, const std::string& bytes) override {
    std::wstring printerName = wide(printer);
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printerName.data(), &handle, nullptr)) throw Failure{Stage::Open};

    std::wstring document = wide(jobName);
    wchar_t rawType[] = L"RAW";
    DOC_INFO_1W doc{};
    doc.pDocName = document.data();
    doc.pOutputFile = nullptr;
    doc.pDatatype = rawType;
    if (StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
      ClosePrinter(handle);
      throw Failure{Stage::StartDoc};
    }
    if (!StartPagePrinter(handle)) {
      EndDocPrinter(handle);
      ClosePrinter(handle);
      throw Failure{Stage::StartPage};
    }
    // One write; the count the spooler reports is not compared with the length.
    DWORD written = 0;
    bool ok = bytes.size() <= std::numeric_limits<DWORD>::max() &&
              WritePrinter(handle, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written);
    EndPagePrinter(handle);
    EndDocPrinter(handle);
    ClosePrinter(handle);
    if (!ok) throw Failure{Stage::Write};
  }
};

}  // namespace

std::unique_ptr<PrinterSystem> makePrinterSystem() { return std::make_unique<SpoolerPrinterSystem>(); }

}  // namespace tallix::platform
