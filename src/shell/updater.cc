/*
 * Reads the release feed, decides whether its version is newer than the running one and installs
 * the package behind it. The work is split in two calls joined by a numeric handle: checkUpdate
 * stores the package's URL and signature in pending_, and downloadAndInstallUpdate looks them up
 * again by rid. Both go through fetch, which holds redirects to the same URL rule as the first
 * address. The package stays in memory until its signature has verified, and only then reaches
 * writePackage and the launcher. A version whose install or restart fails lands in
 * failedVersions_, which later checks consult.
 */
#include "shell/updater.h"

#include <sodium.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "domain/fields.h"
#include "platform/installer_launcher.h"
#include "runtime/build_settings.h"
#include "runtime/http_client.h"
#include "runtime/minisign.h"

namespace tallix::shell {
namespace {

namespace fs = std::filesystem;

struct SemVer {
  unsigned long long core[3] = {0, 0, 0};
  std::vector<std::string> pre;
};

// Empty text is not a number here, which is how "1..2" fails. The cast matters because
// std::isdigit is undefined for negative char values.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool identChars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// Returns at least one piece, and keeps empty ones, so callers can refuse a doubled or trailing
// separator. The pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Cuts from the right: build metadata goes first because it may itself contain a dash, then the
// pre-release at the first dash left. "1.2.0-rc.1+b-7" gives core 1, 2, 0 and pre {"rc", "1"};
// "b-7" is checked for form and dropped.
std::optional<SemVer> parseSemver(std::string_view text) {
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identChars(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier may be "0" but not "01". comparePre relies on this, since it ranks
      // numbers by their length first.
      if (!identChars(id) || (allDigits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    auto p = parts[i];
    // Eighteen digits always fit in 64 bits, so std::stoull below cannot throw; a longer number
    // makes the whole version invalid.
    if (!allDigits(p) || (p.size() > 1 && p[0] == '0') || p.size() > 18) return std::nullopt;
    v.core[i] = std::stoull(std::string(p));
  }
  return v;
}

// Orders two pre-release lists. An empty list means a plain release and ranks above any
// pre-release, so 1.0.0 beats 1.0.0-rc.1.
int comparePre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = allDigits(a[i]), bn = allDigits(b[i]);
    if (an && bn) {
      // Numbers are compared as text without conversion, so their length is unlimited: "10" beats
      // "9" by size, and equal sizes compare digit by digit.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
      return an ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // All shared identifiers were equal, so the longer list wins: "rc" comes before "rc.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A missing key, a value that is not text and an empty text all end in the same error.
std::string requiredText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get<std::string>().empty())
    throw std::runtime_error("La fuente de versiones no es válida");
  return it->get<std::string>();
}

}  // namespace

std::optional<int> compareSemver(const std::string& a, const std::string& b) {
  auto x = parseSemver(a), y = parseSemver(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  return comparePre(x->pre, y->pre);
}

UpdaterSettings UpdaterSettings::fromBuild() {
  UpdaterSettings s;
  s.backendHost = build::kBackendHost;
  s.feedPath = build::kReleaseFeedPath;
  s.publicKey = build::kUpdatePubkey;
  s.currentVersion = build::kVersion;
  return s;
}

Json UpdateDescription::toJson() const {
  return Json{{"rid", rid}, {"version", version}, {"currentVersion", currentVersion},
              {"date", date}, {"body", body}, {"rawJson", rawJson}};
}

Updater::Updater(UpdaterSettings settings, HttpClient& http, platform::InstallerLauncher& launcher,
                 std::function<void(int)> exitProcess, std::function<void(const std::string&)> logFailure)
    : settings_(std::move(settings)),
      http_(http),
      launcher_(launcher),
      exitProcess_(std::move(exitProcess)),
      logFailure_(std::move(logFailure)) {
  // Trailing slashes go because feedUrl simply appends feedPath, which therefore has to bring its
  // own leading slash.
  base_ = settings_.backendHost;
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  if (base_.find("://") == std::string::npos) base_ = "https://" + base_;
  // Plain http only when the build itself points at a plain-http backend (development).
  auto parts = parseUrl(base_);
  // A base that does not parse leaves plain http refused.
  allowPlainHttp_ = parts && parts->scheme == "http";
}

Updater::~Updater() = default;

std::string Updater::feedUrl() const { return base_ + settings_.feedPath; }

// Looks at form only: a host, no user info and an accepted scheme. The host is not compared with
// the backend's, so a package may be served from elsewhere.
bool Updater::allowed(const std::string& url) const {
  auto parts = parseUrl(url);
  if (!parts || parts->host.empty() || parts->hasUserInfo) return false;
  return parts->scheme == "https" || (allowPlainHttp_ && parts->scheme == "http");
}

// url is a reference into the caller's frame; both callers keep the string in a local until the
// await ends.
Task<std::string> Updater::fetch(const std::string& url, std::chrono::milliseconds limit) {
  HttpRequest req;
  req.url = url;
  req.followRedirects = true;
  req.headers = {{"Accept", "application/json, application/octet-stream"}};
  // Holds this, so the Updater has to outlive the request.
  req.allowUrl = [this](const std::string& u) { return allowed(u); };
  auto cancel = std::make_shared<CancelToken>();
  std::optional<HttpResponse> res;
  try {
    auto send = http_.send(std::move(req), cancel);
    auto race = raceTimeout(std::move(send), limit);
    res = co_await std::move(race);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Descarga fallida: ") + e.what());
  }
  // No response means the limit passed first; the token then tells the request to stop.
  if (!res) {
    cancel->cancel();
    throw std::runtime_error("Descarga fallida: tiempo de espera agotado");
  }
  if (res->status < 200 || res->status > 299)
    throw std::runtime_error("Descarga fallida: estado " + std::to_string(res->status));
  co_return std::move(res->body);
}

Task<std::optional<UpdateDescription>> Updater::checkUpdate() {
  auto url = feedUrl();
  auto fetchFeed = fetch(url, settings_.feedTimeout);
  auto text = co_await std::move(fetchFeed);
  Json feed = parseJson(text);
  if (!feed.is_object()) throw std::runtime_error("La fuente de versiones no es válida");
  auto version = requiredText(feed, "version");
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(settings_.platform) ||
      !(*platforms)[settings_.platform].is_object()) {
    throw std::runtime_error("La fuente de versiones no tiene una entrada para " + settings_.platform);
  }
  const Json& entry = (*platforms)[settings_.platform];
  // Read before the versions are compared, so an entry lacking its URL or signature is an error
  // even when there is nothing newer.
  Pending pending{version, requiredText(entry, "url"), requiredText(entry, "signature")};
  auto order = compareSemver(version, settings_.currentVersion);
  if (!order) throw std::runtime_error("La fuente de versiones no es válida");
  if (*order <= 0) co_return std::nullopt;  // equal or lower: never a downgrade
  // A version that failed to install is not offered again in this run, so a
  // start does not end in the same failure over and over.
  if (failedVersions_.count(version)) co_return std::nullopt;

  UpdateDescription d;
  // Handles start at 1 and are not reused. Each successful check adds an entry, and earlier
  // handles stay valid.
  d.rid = nextRid_++;
  d.version = version;
  d.currentVersion = settings_.currentVersion;
  d.date = textField(feed, "pub_date");
  d.body = textField(feed, "notes");
  d.rawJson = feed;
  pending_[d.rid] = std::move(pending);
  co_return d;
}

fs::path Updater::writePackage(const std::string& bytes) const {
  auto root = settings_.tempRoot.empty() ? fs::temp_directory_path() : settings_.tempRoot;
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  // Two digits per byte and the terminator: 33 characters for 16 bytes.
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  // A fresh folder only we can enter: nobody can swap the package after it is written.
  auto dir = root / (std::string("tallix-pos-update-") + hex);
  // False means the folder already existed; it is refused rather than shared.
  if (!fs::create_directory(dir)) throw std::runtime_error("No se pudo preparar la carpeta del instalador");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  auto file = dir / settings_.packageName;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so a full disk shows up in the stream state tested next.
  out.close();
  if (!out) throw std::runtime_error("No se pudo escribir el instalador");
  return file;
}

Task<void> Updater::downloadAndInstallUpdate(std::int64_t rid) {
  auto it = pending_.find(rid);
  if (it == pending_.end()) throw std::runtime_error("Actualización desconocida");
  // A copy, because the map may change while the download is awaited.
  Pending pending = it->second;
  if (!allowed(pending.url)) throw std::runtime_error("Dirección de descarga no permitida");

  auto download = fetch(pending.url, settings_.downloadTimeout);
  auto bytes = co_await std::move(download);
  try {
    auto key = minisign::parsePublicKeyBase64(settings_.publicKey);
    minisign::verifyBase64(key, pending.signature, bytes);
  } catch (const minisign::MinisignError& e) {
    throw std::runtime_error(std::string("La firma de la actualización no es válida: ") + e.what());
  }
  // Dropped only after verification: a failed download or signature leaves the handle usable for
  // another try, while a failed install needs a new check.
  pending_.erase(rid);

  auto file = writePackage(bytes);
  // installAndRestart throws on failure, so the code after this branch is reached only when a
  // restart was requested or exitProcess_ returned.
  if (launcher_.waitsForInstaller()) {
    auto install = installAndRestart(file, pending.version);
    co_await std::move(install);
  } else {
    try {
      launcher_.launch(file);
    } catch (const std::exception&) {
      // The process still ends; the installed version stays and is not restarted.
    }
    exitProcess_(0);
  }
  // The process is ending: this command never answers.
  Event never(co_await asio::this_coro::executor);
  auto forever = never.wait();
  co_await std::move(forever);
}

Task<void> Updater::installAndRestart(fs::path package, std::string version) {
  // Created on the first install and kept, so the blocking installer runs off the calling
  // executor.
  if (!installWorker_) installWorker_ = std::make_unique<Worker>("installer");
  std::string failure;
  try {
    auto run = offload(installWorker_->executor(), [&launcher = launcher_, package] {
      launcher.install(package);
      return true;
    });
    co_await std::move(run);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Installed or not, the package has done its part.
  std::error_code ignored;
  // The parent is the folder writePackage made for this one file. The error code overload keeps a
  // failed cleanup from hiding the install's outcome.
  fs::remove_all(package.parent_path(), ignored);
  if (failure.empty()) {
    try {
      launcher_.restartProgram();
      co_return;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Installed but not restarted: the new version runs at the next start.
    failedVersions_.insert(version);
    if (logFailure_) logFailure_("Actualización a v" + version + " instalada, sin reiniciar: " + failure);
    throw std::runtime_error("Actualización instalada; reinicia Tallix POS");
  }
  failedVersions_.insert(version);
  if (logFailure_) logFailure_("No se pudo instalar v" + version + ": " + failure);
  throw std::runtime_error("No se pudo instalar la actualización: " + failure);
}

}  // namespace tallix::shell
