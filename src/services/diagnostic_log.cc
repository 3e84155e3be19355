/*
 * Records diagnostic events in a ring of at most 200 entries held as JSON in the preferences, and
 * copies each one to stderr and, in the desktop shell, to a log file. No entries are cached in
 * memory: logging, listing and counting all parse the stored ring again. Listeners are told after
 * an event is stored and after the ring is cleared.
 */
#include "services/diagnostic_log.h"

#include <cstdio>
#include <exception>

#include "domain/fields.h"
#include "services/preferences.h"
#include "runtime/clock.h"
#include "runtime/json.h"

namespace tallix::core {
namespace {

constexpr std::size_t kRingSize = 200;

// An absent or unreadable ring counts as empty.
Json readRing(const Preferences& prefs) {
  auto raw = prefs.get(keys::kLogs);
  if (!raw) return Json::array();
  auto ring = parseJson(*raw);
  if (ring.is_discarded() || !ring.is_array()) return Json::array();
  return ring;
}

}  // namespace

std::string formatLogLine(const LogEntry& e) {
  return e.at + " [" + e.level + "] " + e.category + ": " + e.message;
}

DiagnosticLog::DiagnosticLog(Deps deps) : deps_(std::move(deps)) {}

void DiagnosticLog::logEvent(const std::string& level, const std::string& category, const std::string& message) {
  LogEntry entry{isoNow(), level, category, message};

  Json ring = readRing(deps_.prefs);
  ring.push_back(Json{{"at", entry.at}, {"level", entry.level}, {"category", entry.category}, {"message", entry.message}});
  // Drops the oldest entries from the front: at 201 one goes, and a longer stored ring is cut to
  // 200 in one step.
  if (ring.size() > kRingSize) ring.erase(ring.begin(), ring.begin() + static_cast<long>(ring.size() - kRingSize));
  // Invalid UTF-8 in a message must not lose the entry's neighbours.
  deps_.prefs.set(keys::kLogs, dumpText(ring));

  if (deps_.desktopShell && deps_.appendToFile) {
    try {
      deps_.appendToFile(formatLogLine(entry));
    } catch (const std::exception&) {
      // The entry is still in the ring and on the console.
    }
  }

  std::string console = "[Tallix POS:" + category + "] " + message + "\n";
  std::fputs(console.c_str(), stderr);
  // Comes after the ring is stored, so a listener that calls entries() finds the new entry.
  changes_.notify();
}

std::vector<LogEntry> DiagnosticLog::entries() const {
  std::vector<LogEntry> out;
  for (const auto& j : readRing(deps_.prefs)) {
    // Entries that are not objects are skipped here but still take up room in the ring until they
    // are pushed out.
    if (!j.is_object()) continue;
    out.push_back({textField(j, "at"), textField(j, "level"), textField(j, "category"), textField(j, "message")});
  }
  return out;
}

Task<bool> DiagnosticLog::copyLogsToClipboard() {
  std::string text;
  for (const auto& e : entries()) {
    if (!text.empty()) text += '\n';
    text += formatLogLine(e);
  }
  // An empty ring still puts this text on the clipboard, so the result can be true with nothing
  // logged.
  if (text.empty()) text = "Sin registros.";
  if (!deps_.setClipboard) co_return false;
  try {
    auto task = deps_.setClipboard(std::move(text));
    co_return co_await std::move(task);
  } catch (const std::exception&) {
    co_return false;
  }
}

// Counts by the same rule as entries(), so the number matches the list without building it.
std::size_t DiagnosticLog::entryCount() const {
  std::size_t n = 0;
  for (const auto& j : readRing(deps_.prefs)) n += j.is_object() ? 1 : 0;
  return n;
}

// Clears the stored ring; the log file is left as it is.
void DiagnosticLog::clearLogs() {
  deps_.prefs.remove(keys::kLogs);
  changes_.notify();
}

// Outside the shell, without a reader, on a read failure and for an empty file the answer is the
// same: none.
Task<std::optional<std::string>> DiagnosticLog::readLogFile(unsigned maxLines) {
  if (!deps_.desktopShell || !deps_.readFile) co_return std::nullopt;
  std::optional<std::string> text;
  try {
    auto task = deps_.readFile(maxLines);
    text = co_await std::move(task);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // An empty file reads as no file.
  if (text && text->empty()) co_return std::nullopt;
  co_return text;
}

}  // namespace tallix::core
