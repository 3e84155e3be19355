/*
 * Implements the native commands the page can call: printing, the stored token, the log file,
 * opening links and HTTP requests. registerNativeCommands() adds table entries that unpack JSON
 * arguments, await a NativeCommands method and turn the result back into JSON. Blocking work goes
 * through onWorker(), which runs it on an executor and turns failures into CommandError texts;
 * HTTP requests instead go to the client after parseHttpRequest() has checked them. The log, vault
 * and printer methods share the collaborators held in deps_, which must stay alive while jobs run.
 */
#include "shell/native_commands.h"
#include "runtime/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <unicode/utf8.h>

#include "platform/data_folders.h"
#include "runtime/checked_integer.h"
#include "pos/cash_drawer.h"
#include "shell/http_scope.h"

namespace tallix::shell {

using bridge::CommandError;
using platform::PrinterSystem;

// ---------------------------------------------------------------- rules

std::string receiptBytes(std::string_view text) {
  // Adds two line feeds and a three-byte sequence. The explicit length 3 is needed because the
  // last byte is zero and would otherwise end the literal early; "A" becomes 1 + 2 + 3 = 6 bytes.
  std::string bytes(text);
  bytes += "\x0A\x0A";
  bytes += std::string("\x1D\x56\x00", 3);
  return bytes;
}

// An empty name counts as no name. A given name must match a listed printer exactly, and an
// unknown one is an error rather than a reason to use the default, so a ticket does not come out
// on a different printer.
std::string choosePrinter(PrinterSystem& printers, const std::optional<std::string>& printerName) {
  if (printerName && !printerName->empty()) {
    auto names = printers.listPrinters();
    if (std::find(names.begin(), names.end(), *printerName) == names.end())
      throw CommandError("Impresora no encontrada: " + *printerName);
    return *printerName;
  }
  auto fallback = printers.defaultPrinter();
  if (fallback) {
    auto names = printers.listPrinters();
    // The default is checked against the list too, since the system may still name a printer that
    // is no longer listed.
    if (std::find(names.begin(), names.end(), *fallback) != names.end()) return *fallback;
  }
  throw CommandError("No hay impresora predeterminada en Windows");
}

const char* printStageText(PrinterSystem::Stage stage) {
  switch (stage) {
    case PrinterSystem::Stage::Open: return "OpenPrinterW failed";
    case PrinterSystem::Stage::StartDoc: return "StartDocPrinterW failed";
    case PrinterSystem::Stage::StartPage: return "StartPagePrinter failed";
    case PrinterSystem::Stage::Write: return "WritePrinter failed";
  }
  return "WritePrinter failed";
}

// Keeps the last lines without their final line break. With "a\nb\nc\n" and a limit of 2, three
// lines are found, first is 1 and the result is "b\nc". Content within the limit is returned
// untouched, with its CRLF and final break; a limit of 0 gives "" for non-empty content.
std::string readLogTail(const std::string& content, std::optional<unsigned> maxLines) {
  const std::size_t limit = maxLines.value_or(kDefaultLogLines);
  std::vector<std::string_view> lines;
  std::string_view rest(content);
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A carriage return is dropped only when a line feed follows it; on an unfinished last line it
    // is kept as content.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.size() <= limit) return content;
  // Cannot wrap below zero, because the early return has already handled lines.size() <= limit.
  const std::size_t first = lines.size() - limit;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = 0;
  // U8_NEXT works with 32-bit signed indexes, so a longer text is refused before the cast could
  // overflow.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
  length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Advances i past one code point and sets c negative on an ill-formed sequence. Empty text
    // never enters the loop and is valid.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------- commands

namespace {

// Worker failures become the bare text the caller sees. Every job answers a value.
template <class F>
auto onWorker(asio::any_io_executor worker, F fn) {
  return offload(worker, [fn = std::move(fn)]() mutable {
    try {
      // A job without a result answers true, so the same offload path serves both kinds.
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        return true;
      } else {
        return fn();
      }
    } catch (const CommandError&) {
      // Already worded for the caller, so it must pass before the broader handlers below.
      throw;
    } catch (const PrinterSystem::Failure& f) {
      throw CommandError(printStageText(f.stage));
    } catch (const std::system_error& e) {
      // The system's own text, without the path or the operation.
      throw CommandError(e.code().message());
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
  });
}

// Called inside worker jobs, so a missing folder source or a failing lookup reaches the caller as
// a CommandError.
std::filesystem::path logFilePath(const std::function<std::filesystem::path()>& dataDir) {
  if (!dataDir) throw CommandError("No se pudo determinar la carpeta de datos del usuario");
  return dataDir() / kLogFileName;
}

void appendLine(const std::filesystem::path& file, const std::string& line) {
  // Makes the first append work on a fresh profile; an existing folder is not an error.
  std::filesystem::create_directories(file.parent_path());
  platform::appendToFile(file, line + "\n");
}

std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A log that cannot be opened, such as one not written yet, reads as empty rather than failing.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  // Tests the input stream alone: copying an empty file sets the fail bit on out, which is
  // harmless here.
  if (in.bad()) return {};
  return out.str();
}

// Accepts letters, digits and the listed marks, and refuses empty text. The cast matters because
// isalnum is undefined for negative char values.
bool isToken(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// A line break would start a new header line, so "a\r\nX: b" is refused. Empty values are allowed.
bool isHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

HttpRequest parseHttpRequest(const Json& request) {
  if (!request.is_object()) throw CommandError("Solicitud HTTP no válida");
  HttpRequest req;
  // Absent and null both mean "not given"; a value of another type is an error that names the key.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!request.contains(key) || request.at(key).is_null()) return std::nullopt;
    if (!request.at(key).is_string()) throw CommandError(std::string("Solicitud HTTP no válida: ") + key);
    return request.at(key).get<std::string>();
  };
  req.method = text("method").value_or("GET");
  // The method and header lines go into the request as they are: nothing may break out of them.
  if (!isToken(req.method)) throw CommandError("Método HTTP no válido");
  auto url = text("url");
  if (!url) throw CommandError("Solicitud HTTP no válida: url");
  req.url = *url;
  if (request.contains("headers") && !request.at("headers").is_null()) {
    const Json& headers = request.at("headers");
    if (!headers.is_object()) throw CommandError("Solicitud HTTP no válida: headers");
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string() || !isToken(name) || !isHeaderValue(value.get<std::string>()))
        throw CommandError("Cabecera HTTP no válida: " + name);
      req.headers.emplace_back(name, value.get<std::string>());
    }
  }
  req.body = text("body");
  // A zero or negative timeout keeps the default, so 0 does not mean "no limit".
  long long timeout = kDefaultConnectTimeoutMs;
  if (request.contains("connectTimeoutMs") && !request.at("connectTimeoutMs").is_null()) {
    const Json& t = request.at("connectTimeoutMs");
    if (!t.is_number_integer()) throw CommandError("Solicitud HTTP no válida: connectTimeoutMs");
    if (t.get<long long>() > 0) timeout = t.get<long long>();
  }
  req.connectTimeout = std::chrono::milliseconds(timeout);
  req.followRedirects = true;
  req.maxBodyBytes = kDefaultMaxBodyBytes;
  if (request.contains("maxBodyBytes") && !request.at("maxBodyBytes").is_null()) {
    // A value that does not fit std::size_t yields no result and is refused instead of being
    // wrapped.
    auto max = integerOf<std::size_t>(request.at("maxBodyBytes"));
    if (!max) throw CommandError("Solicitud HTTP no válida: maxBodyBytes");
    req.maxBodyBytes = *max;
  }
  return req;
}

// Header names are lower-cased and repeats joined in order: "Vary: a" and "vary: b" become one
// "vary" entry with "a, b". Without the join the later value would replace the earlier one.
Json responseJson(const HttpResponse& res) {
  Json headers = Json::object();
  for (const auto& [name, value] : res.headers) {
    std::string key = asciiLower(name);
    if (headers.contains(key))
      headers[key] = headers[key].get<std::string>() + ", " + value;
    else
      headers[key] = value;
  }
  return Json{{"status", res.status}, {"statusText", res.statusText}, {"url", res.finalUrl},
              {"headers", std::move(headers)}, {"body", res.body}};
}

}  // namespace

NativeCommands::NativeCommands(NativeCommandDeps deps) : deps_(std::move(deps)) {
  // A caller may supply its own rule; otherwise one scope is built from the build settings and
  // shared by the copies of this function that travel with the requests.
  if (!deps_.allowUrl) {
    auto scope = std::make_shared<HttpScope>(HttpScope::fromBuildSettings());
    deps_.allowUrl = [scope](const std::string& url) { return scope->allows(url); };
  }
}

Task<void> NativeCommands::printTicketText(std::string text, std::optional<std::string> printerName) {
  // The job holds a reference, so the printers object must outlive any job still queued. Choosing
  // the printer also happens on the worker, because listing may block.
  auto& printers = deps_.printers;
  auto job = onWorker(deps_.worker, [&printers, text = std::move(text), printerName = std::move(printerName)] {
    std::string printer = choosePrinter(printers, printerName);
    printers.printRaw(printer, kPrintJobName, receiptBytes(text));
  });
  co_await std::move(job);
}

Task<void> NativeCommands::openCashDrawer(std::optional<std::string> printerName) {
  auto& printers = deps_.printers;
  auto job = onWorker(deps_.worker, [&printers, printerName = std::move(printerName)] {
    std::string printer = choosePrinter(printers, printerName);
    // Sent as it is, without the line feeds and closing bytes that receiptBytes() adds to a
    // ticket.
    printers.printRaw(printer, kPrintJobName, std::string(pos::kDrawerKick));
  });
  co_await std::move(job);
}

Task<std::vector<std::string>> NativeCommands::listPrinters() {
  auto& printers = deps_.printers;
  auto job = onWorker(deps_.worker, [&printers] {
    // Any listing failure becomes an empty list here, before onWorker() could turn it into an
    // error.
    try {
      return printers.listPrinters();
    } catch (...) {
      return std::vector<std::string>{};
    }
  });
  co_return co_await std::move(job);
}

// The vault may have its own executor; an empty one falls back to the general worker. The three
// token methods all go through here, so they run on the same executor.
asio::any_io_executor NativeCommands::vaultWorker() const {
  return deps_.vaultWorker ? deps_.vaultWorker : deps_.worker;
}

Task<void> NativeCommands::setToken(std::string token) {
  auto& vault = deps_.vault;
  auto job = onWorker(vaultWorker(), [&vault, token = std::move(token)] { vault.set(token); });
  co_await std::move(job);
}

Task<std::optional<std::string>> NativeCommands::getToken() {
  auto& vault = deps_.vault;
  auto job = onWorker(vaultWorker(), [&vault] { return vault.get(); });
  co_return co_await std::move(job);
}

Task<void> NativeCommands::clearToken() {
  auto& vault = deps_.vault;
  auto job = onWorker(vaultWorker(), [&vault] { vault.clear(); });
  co_await std::move(job);
}

Task<void> NativeCommands::appendLogLine(std::string line) {
  // The folder function is copied into the job and called there, so it must be callable from the
  // worker thread.
  auto job = onWorker(deps_.worker, [dataDir = deps_.dataDir, line = std::move(line)] {
    appendLine(logFilePath(dataDir), line);
  });
  co_await std::move(job);
}

Task<std::string> NativeCommands::readLogFile(std::optional<unsigned> maxLines) {
  auto job = onWorker(deps_.worker, [dataDir = deps_.dataDir, maxLines] {
    std::string content = readWholeFile(logFilePath(dataDir));
    // One ill-formed sequence anywhere makes the whole answer empty, even if it lies outside the
    // requested lines.
    if (!isValidUtf8(content)) return std::string();
    return readLogTail(content, maxLines);
  });
  co_return co_await std::move(job);
}

Task<void> NativeCommands::openExternalUrl(std::string url) {
  auto& opener = deps_.opener;
  auto job = onWorker(deps_.worker, [&opener, url = std::move(url)] { opener.open(url); });
  co_await std::move(job);
}

Task<Json> NativeCommands::nativeHttpRequest(Json request) {
  // Parsing comes first, so a malformed request fails before anything is sent.
  HttpRequest req = parseHttpRequest(request);
  // Taken from deps_ and never from the request JSON, so the page cannot widen the allowed
  // addresses.
  req.allowUrl = deps_.allowUrl;
  HttpResponse res;
  try {
    auto task = deps_.http.send(std::move(req));
    res = co_await std::move(task);
  } catch (const HttpError& e) {
    throw CommandError(e.what());
  }
  co_return responseJson(res);
}

// ---------------------------------------------------------------- table

std::shared_ptr<NativeCommands> registerNativeCommands(bridge::CommandTable& table, NativeCommandDeps deps) {
  using bridge::ArgSpec;
  using bridge::ArgType;
  // The handlers share ownership, so the object lives as long as the table keeps any of them. They
  // receive args by reference and copy what they need before their first co_await.
  auto impl = std::make_shared<NativeCommands>(std::move(deps));

  auto optionalText = [](const Json& args, const char* key) -> std::optional<std::string> {
    if (!args.contains(key) || args.at(key).is_null()) return std::nullopt;
    return args.at(key).get<std::string>();
  };

  table.add("print_ticket_text", {{"text", ArgType::String}, {"printerName", ArgType::StringOrNull, false}},
            [impl, optionalText](const Json& args) -> Task<Json> {
              std::string text = args.at("text").get<std::string>();
              std::optional<std::string> printerName = optionalText(args, "printerName");
              auto task = impl->printTicketText(std::move(text), std::move(printerName));
              co_await std::move(task);
              co_return Json(nullptr);
            });
  table.add("list_printers", {}, [impl](const Json&) -> Task<Json> {
    auto task = impl->listPrinters();
    std::vector<std::string> names = co_await std::move(task);
    co_return Json(names);
  });
  table.add("secrets_set_token", {{"token", ArgType::String}}, [impl](const Json& args) -> Task<Json> {
    std::string token = args.at("token").get<std::string>();
    auto task = impl->setToken(std::move(token));
    co_await std::move(task);
    co_return Json(nullptr);
  });
  table.add("secrets_get_token", {}, [impl](const Json&) -> Task<Json> {
    auto task = impl->getToken();
    std::optional<std::string> token = co_await std::move(task);
    // A missing token is answered as null, which the page can tell apart from an empty string.
    Json out = nullptr;
    if (token) out = *token;
    co_return out;
  });
  table.add("secrets_clear_token", {}, [impl](const Json&) -> Task<Json> {
    auto task = impl->clearToken();
    co_await std::move(task);
    co_return Json(nullptr);
  });
  table.add("append_log_file", {{"line", ArgType::String}}, [impl](const Json& args) -> Task<Json> {
    std::string line = args.at("line").get<std::string>();
    auto task = impl->appendLogLine(std::move(line));
    co_await std::move(task);
    co_return Json(nullptr);
  });
  table.add("read_log_file", {{"maxLines", ArgType::UnsignedOrNull, false}}, [impl](const Json& args) -> Task<Json> {
    std::optional<unsigned> maxLines;
    if (args.contains("maxLines") && !args.at("maxLines").is_null()) {
      // Read wide and then clamped: with a 32-bit unsigned, 5000000000 becomes 4294967295, where a
      // plain cast would wrap to 705032704.
      auto n = args.at("maxLines").get<unsigned long long>();
      maxLines = static_cast<unsigned>(std::min<unsigned long long>(n, std::numeric_limits<unsigned>::max()));
    }
    auto task = impl->readLogFile(maxLines);
    std::string text = co_await std::move(task);
    co_return Json(text);
  });
  table.add("openExternalUrl", {{"url", ArgType::String}}, [impl](const Json& args) -> Task<Json> {
    std::string url = args.at("url").get<std::string>();
    auto task = impl->openExternalUrl(std::move(url));
    co_await std::move(task);
    co_return Json(nullptr);
  });
  table.add("nativeHttpRequest",
            {{"method", ArgType::String},
             {"url", ArgType::String},
             {"headers", ArgType::Object},
             {"body", ArgType::StringOrNull, false},
             {"connectTimeoutMs", ArgType::Integer, false},
             {"maxBodyBytes", ArgType::UnsignedOrNull, false}},
            [impl](const Json& args) -> Task<Json> {
              // The whole object is copied and passed on; parseHttpRequest() then applies the
              // checks the argument types cannot express, such as header syntax.
              Json request = args;
              auto task = impl->nativeHttpRequest(std::move(request));
              Json answer = co_await std::move(task);
              co_return answer;
            });
  // Lets native code call the same methods directly, including openCashDrawer(), which has no
  // entry in the table above.
  return impl;
}

}  // namespace tallix::shell
