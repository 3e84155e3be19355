#pragma once
// The shell's updater facility: reads the signed release feed, and downloads,
// verifies and starts the installer of a newer version.
//
// Nothing downloaded is written to disk or started before its minisign
// signature has verified against the build's update key. Where the installer
// takes over (Windows), the process ends with status 0 right after starting
// it so that it can replace the program's files. Where it is waited for
// (Linux), a successful install starts the program again on the new version;
// a failed one is logged, its package removed, and that version is not
// offered again in this run: the till keeps selling on the installed version.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/updates.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix {
class HttpClient;
}
namespace tallix::platform {
class InstallerLauncher;
}

namespace tallix::shell {

// This machine's entry in the feed's "platforms".
#if defined(_WIN32)
inline constexpr const char* kUpdatePlatform = "windows-x86_64";
inline constexpr const char* kUpdatePackageName = "tallix-pos-update.msi";
#else
inline constexpr const char* kUpdatePlatform = "linux-x86_64";
inline constexpr const char* kUpdatePackageName = "tallix-pos-update.deb";
#endif

struct UpdaterSettings {
  // A host name (https) or, in development builds, a base URL with its scheme.
  std::string backendHost;
  std::string feedPath;
  // Base64 of the minisign public-key file that signs releases.
  std::string publicKey;
  std::string currentVersion;
  std::string platform = kUpdatePlatform;
  std::string packageName = kUpdatePackageName;
  // Where the verified package is written; empty: the system's temporary folder.
  std::filesystem::path tempRoot;
  std::chrono::milliseconds feedTimeout{30000};
  std::chrono::milliseconds downloadTimeout{15 * 60000};

  // The values fixed by the build.
  static UpdaterSettings fromBuild();
};

// What checkUpdate answers when the feed offers a newer version.
struct UpdateDescription {
  std::int64_t rid = 0;
  std::string version;
  std::string currentVersion;
  std::string date;
  std::string body;
  Json rawJson;
  Json toJson() const;
};

class Updater {
 public:
  // logFailure gets the reason of a failed install (the interface's own
  // entry carries none).
  Updater(UpdaterSettings settings, HttpClient& http, platform::InstallerLauncher& launcher,
          std::function<void(int code)> exitProcess, std::function<void(const std::string& message)> logFailure = {});
  ~Updater();

  // nullopt when the feed offers nothing newer. Throws std::runtime_error with
  // a bare text when the feed cannot be fetched or read or lacks this
  // machine's entry.
  Task<std::optional<UpdateDescription>> checkUpdate();

  // Downloads, verifies, writes and runs the installer, then ends or restarts
  // the process; never completes normally. Throws when the handle is unknown,
  // the download or the signature fails (nothing is then written or started),
  // or an installer that is waited for does not install.
  Task<void> downloadAndInstallUpdate(std::int64_t rid);

  std::string feedUrl() const;

 private:
  struct Pending {
    std::string version;
    std::string url;
    std::string signature;
  };
  Task<std::string> fetch(const std::string& url, std::chrono::milliseconds limit);
  bool allowed(const std::string& url) const;
  std::filesystem::path writePackage(const std::string& bytes) const;
  Task<void> installAndRestart(std::filesystem::path package, std::string version);

  UpdaterSettings settings_;
  HttpClient& http_;
  platform::InstallerLauncher& launcher_;
  std::function<void(int)> exitProcess_;
  std::function<void(const std::string&)> logFailure_;
  std::set<std::string> failedVersions_;  // installs that failed in this run
  std::unique_ptr<Worker> installWorker_;  // an installer may wait minutes for a password
  std::string base_;
  bool allowPlainHttp_ = false;
  std::int64_t nextRid_ = 1;
  std::map<std::int64_t, Pending> pending_;
};

// The updater as the interface's update operations call it.
inline core::UpdaterCommands updaterCommands(Updater& updater) {
  return core::UpdaterCommands{
      [&updater]() -> Task<std::optional<Json>> {
        auto check = updater.checkUpdate();
        auto update = co_await std::move(check);
        co_return update ? std::optional<Json>(update->toJson()) : std::nullopt;
      },
      [&updater](std::int64_t rid) { return updater.downloadAndInstallUpdate(rid); }};
}

// Semantic-version ordering (major.minor.patch, pre-release lower than its
// release, build metadata ignored): negative, zero or positive; nullopt when
// either text is not a semantic version.
std::optional<int> compareSemver(const std::string& a, const std::string& b);

}  // namespace tallix::shell
