#pragma once
// The shell's native commands: receipt printing, the printer list, the token
// vault, the log file, the URL opener and the native HTTP request. The seven
// application commands run one at a time on a serial worker, in the order they
// were sent; failures are bare texts (bridge::CommandError).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/command_table.h"
#include "platform/printer_system.h"
#include "platform/token_vault.h"
#include "platform/url_opener.h"
#include "runtime/async.h"
#include "runtime/http_client.h"
#include "runtime/json.h"

namespace tallix::shell {

struct NativeCommandDeps {
  asio::any_io_executor worker;  // serial: one thread, jobs in order
  platform::PrinterSystem& printers;
  platform::TokenVault& vault;
  // The data folder holding "tallix-pos.log"; throws with the path error text.
  std::function<std::filesystem::path()> dataDir;
  platform::UrlOpener& opener;
  HttpClient& http;
  // Checked on the URL and on every redirect hop; empty means the build's HTTP scope.
  std::function<bool(const std::string& url)> allowUrl = nullptr;
  // Serial too, for the token vault alone: a keyring waiting on a prompt never
  // holds up printing or the log file. Empty: the worker above.
  asio::any_io_executor vaultWorker = {};
};

inline constexpr const char* kLogFileName = "tallix-pos.log";
inline constexpr const char* kPrintJobName = "Tallix POS";
inline constexpr unsigned kDefaultLogLines = 500;
inline constexpr long long kDefaultConnectTimeoutMs = 60000;
// The largest answer any call of the till reads (a branch's catalog).
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;

// ---- rules, shared with in-process callers

// The receipt text's UTF-8 bytes, two line feeds and the ESC/POS full cut (GS V 0).
std::string receiptBytes(std::string_view text);

// The printer a job goes to: the exact (case-sensitive) name when one is
// given, otherwise the spooler's default if it is listed. Throws CommandError.
std::string choosePrinter(platform::PrinterSystem& printers, const std::optional<std::string>& printerName);

// The failure text of a spooler stage.
const char* printStageText(platform::PrinterSystem::Stage stage);

// The answer of "read_log_file" for a file's content (already known to be UTF-8).
std::string readLogTail(const std::string& content, std::optional<unsigned> maxLines);

bool isValidUtf8(std::string_view text);

// ---- direct entry points (the same implementations the commands run)

class NativeCommands {
 public:
  explicit NativeCommands(NativeCommandDeps deps);

  Task<void> printTicketText(std::string text, std::optional<std::string> printerName);
  // One raw job holding only the cash drawer's pulse; not a command of the
  // view: the core calls it in-process.
  Task<void> openCashDrawer(std::optional<std::string> printerName);
  Task<std::vector<std::string>> listPrinters();
  Task<void> setToken(std::string token);
  Task<std::optional<std::string>> getToken();
  Task<void> clearToken();
  Task<void> appendLogLine(std::string line);
  Task<std::string> readLogFile(std::optional<unsigned> maxLines = std::nullopt);
  Task<void> openExternalUrl(std::string url);
  // {method, url, headers{name: value}, body|null, connectTimeoutMs, maxBodyBytes}
  // → {status, statusText, url, headers{name: value}, body}. A body longer than
  // maxBodyBytes (64 MiB when not given) fails the request.
  Task<Json> nativeHttpRequest(Json request);

 private:
  asio::any_io_executor vaultWorker() const;
  NativeCommandDeps deps_;
};

// Registers "print_ticket_text", "list_printers", "secrets_set_token",
// "secrets_get_token", "secrets_clear_token", "append_log_file",
// "read_log_file", "openExternalUrl" and "nativeHttpRequest". Returns the
// implementation the handlers share, for in-process callers.
std::shared_ptr<NativeCommands> registerNativeCommands(bridge::CommandTable& table, NativeCommandDeps deps);

}  // namespace tallix::shell
