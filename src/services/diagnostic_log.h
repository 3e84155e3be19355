#pragma once
// The diagnostic log: every entry goes to the ring of the newest 200 in the
// preferences store, to the log file (desktop only, not awaited) and to the
// console line "[Tallix POS:category] message" on standard error.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async.h"
#include "runtime/listeners.h"

namespace tallix::core {

class Preferences;

struct LogEntry {
  std::string at;  // ISO-8601 UTC with milliseconds
  std::string level;
  std::string category;
  std::string message;
};

std::string formatLogLine(const LogEntry& entry);

class DiagnosticLog {
 public:
  struct Deps {
    Preferences& prefs;
    bool desktopShell = false;
    // Sends "append_log_file" (fire and forget); empty outside the shell.
    std::function<void(std::string line)> appendToFile;
    // Sends "read_log_file"; answers nullopt on failure.
    std::function<Task<std::optional<std::string>>(unsigned maxLines)> readFile;
    std::function<Task<bool>(std::string text)> setClipboard;
  };
  explicit DiagnosticLog(Deps deps);

  void logEvent(const std::string& level, const std::string& category, const std::string& message);
  std::vector<LogEntry> entries() const;
  std::size_t entryCount() const;
  // Told after every entry written and after the ring is cleared (core thread).
  Subscription onChange(std::function<void()> fn) { return changes_.add(std::move(fn)); }
  Task<bool> copyLogsToClipboard();
  void clearLogs();
  Task<std::optional<std::string>> readLogFile(unsigned maxLines = 500);

 private:
  Deps deps_;
  Listeners<> changes_;
};

}  // namespace tallix::core
