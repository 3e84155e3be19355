#pragma once
// The interface's side of self-update: when to ask the shell's updater, the
// progress reports, and the outcome as an UpdateResult.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::core {

class CoreServices;

struct UpdateResult {
  std::string status;  // "unavailable", "current", "available", "error"
  std::optional<std::string> version;  // with "available"
  std::optional<std::string> message;  // with "error"
  Json toJson() const;
  bool operator==(const UpdateResult&) const = default;
};

struct UpdateProgress {
  std::string status;  // "checking", or "downloading" with version
  std::optional<std::string> version;
  bool operator==(const UpdateProgress&) const = default;
};

using UpdateProgressFn = std::function<void(const UpdateProgress&)>;

// The shell's updater commands. checkUpdate answers null when nothing newer
// is offered, else a description with `rid` and `version`;
// downloadAndInstallUpdate does not answer on success (the process ends).
// Both fail with a bare text.
struct UpdaterCommands {
  std::function<Task<std::optional<Json>>()> checkUpdate;
  std::function<Task<void>(std::int64_t rid)> downloadAndInstallUpdate;
};

inline constexpr const char* kUpdateErrorMessage = "Error al buscar actualizaciones";

class Updates {
 public:
  struct Deps {
    bool desktopShell = false;
    std::function<bool()> isOnline;
    std::function<bool()> isShiftAlive;
    std::function<void(const std::string& level, const std::string& category, const std::string& message)> logEvent;
    UpdaterCommands updater;  // empty outside the shell
    std::string interfaceVersion;
    std::string autoUpdateMinVersion;
  };
  explicit Updates(Deps deps);
  // Over the process's services; `updater` is empty outside the shell.
  Updates(CoreServices& services, UpdaterCommands updater);

  bool autoUpdatesEnabled() const;
  // With install true and an update found the process ends instead of answering.
  Task<UpdateResult> checkForUpdates(bool install = false, UpdateProgressFn progress = {});
  Task<UpdateResult> bootTimeUpdate(UpdateProgressFn progress);

 private:
  Deps deps_;
};

}  // namespace tallix::core
