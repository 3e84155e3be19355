/*
 * Decides when the shell's updater may be asked and turns its answers, failures included, into an
 * UpdateResult. checkForUpdates runs the exchange in two steps: the description it gets first
 * carries the rid that the install command needs. bootTimeUpdate puts two gates before it, the
 * minimum version and a live shift, and then asks for an install. Nothing is kept between calls
 * but the injected dependencies.
 */
#include "core/updates.h"

#include <exception>

#include "services/api_client.h"
#include "core/core_services.h"
#include "runtime/build_settings.h"

namespace tallix::core {

Json UpdateResult::toJson() const {
  Json j{{"status", status}};
  if (version) j["version"] = *version;
  if (message) j["message"] = *message;
  return j;
}

Updates::Updates(Deps deps) : deps_(std::move(deps)) {}

// The callbacks hold services by reference, so it must outlive this object.
Updates::Updates(CoreServices& services, UpdaterCommands updater)
    : Updates(Deps{services.isDesktopShell(),
                   [&services] { return services.isOnline(); },
                   [&services] { return services.shiftAlive().isShiftAlive(); },
                   [&services](const std::string& level, const std::string& category, const std::string& message) {
                     services.logEvent(level, category, message);
                   },
                   std::move(updater), build::kVersion, build::kAutoUpdateMinVersion}) {}

// The minimum version itself qualifies; only a lower one is refused.
bool Updates::autoUpdatesEnabled() const {
  return deps_.desktopShell && !isVersionLower(deps_.interfaceVersion, deps_.autoUpdateMinVersion);
}

Task<UpdateResult> Updates::checkForUpdates(bool install, UpdateProgressFn progress) {
  // Calling an empty std::function throws, so a missing command is answered here, before the try.
  if (!deps_.desktopShell || !deps_.updater.checkUpdate) co_return UpdateResult{"unavailable", {}, {}};
  if (deps_.isOnline && !deps_.isOnline()) co_return UpdateResult{"unavailable", {}, {}};
  bool failed = false;
  try {
    if (progress) progress({"checking", {}});
    auto check = deps_.updater.checkUpdate();
    auto update = co_await std::move(check);
    // Nothing newer may come as no value or as a JSON null.
    if (!update || update->is_null()) co_return UpdateResult{"current", {}, {}};
    // A missing or mistyped key throws here and ends as an ordinary updater error.
    auto version = update->at("version").get<std::string>();
    if (!install) co_return UpdateResult{"available", version, {}};
    auto rid = update->at("rid").get<std::int64_t>();
    if (progress) progress({"downloading", version});
    if (deps_.logEvent) deps_.logEvent("info", "updater", "Descargando v" + version + "…");
    auto install = deps_.updater.downloadAndInstallUpdate(rid);
    co_await std::move(install);
    // The command answers only by failing: an answer means nothing was installed.
    failed = true;
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed && deps_.logEvent) deps_.logEvent("error", "updater", kUpdateErrorMessage);
  co_return UpdateResult{"error", {}, std::string(kUpdateErrorMessage)};
}

Task<UpdateResult> Updates::bootTimeUpdate(UpdateProgressFn progress) {
  if (!autoUpdatesEnabled()) co_return UpdateResult{"unavailable", {}, {}};
  // An install ends the process, so during a live shift the updater is not even asked.
  if (deps_.isShiftAlive && deps_.isShiftAlive()) co_return UpdateResult{"current", {}, {}};
  auto check = checkForUpdates(true, std::move(progress));
  co_return co_await std::move(check);
}

}  // namespace tallix::core
