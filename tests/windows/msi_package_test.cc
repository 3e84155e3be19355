// The till's installer under wine's Windows Installer: a per-user install of
// version N, then the updater finding N+1 in a signed feed, downloading and
// verifying it and starting the installer as it does for a shop, leaving one
// product at N+1 and the till started again.
//   TALLIX_MSI_CURRENT, TALLIX_MSI_NEXT: the two packages (Unix paths)
//   TALLIX_MSI_CURRENT_VERSION, TALLIX_MSI_NEXT_VERSION: their versions
// Asio's socket headers first: they must come before <windows.h>.
#include "shell/updater_test_server.h"

#include <windows.h>
#include <knownfolders.h>
#include <msi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/installer_launcher.h"
#include "platform/windows/win_text.h"
#include "runtime/http_client.h"
#include "shell/updater.h"
#include "shell/updater_test_keys.h"
#include "support/test_loop.h"

namespace {

namespace fs = std::filesystem;
using tallix::platform::windows::narrow;
using tallix::platform::windows::wide;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Wine shows the Unix file system as drive Z:.
fs::path windowsPath(const std::string& unixPath) {
  std::wstring p = L"Z:" + wide(unixPath);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  return fs::path(p);
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) return {};
  fs::path p(folder);
  CoTaskMemFree(folder);
  return p;
}

std::string productInfo(const wchar_t* product, const wchar_t* property) {
  wchar_t value[256];
  DWORD size = 256;
  if (MsiGetProductInfoW(product, property, value, &size) != ERROR_SUCCESS) return "?";
  return narrow(value);
}

// The versions of every installed product named "Tallix POS". (Not by upgrade
// code: wine's installer forgets a code's products once a major upgrade
// removed the old one.)
std::vector<std::string> installedVersions() {
  std::vector<std::string> versions;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumProductsW(i, product) == ERROR_SUCCESS; ++i)
    if (productInfo(product, INSTALLPROPERTY_PRODUCTNAME) == "Tallix POS")
      versions.push_back(productInfo(product, INSTALLPROPERTY_VERSIONSTRING));
  return versions;
}

std::string readFile(const std::string& unixPath) {
  std::ifstream in(windowsPath(unixPath), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int runAndWait(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  DWORD status = 1;
  if (WaitForSingleObject(process.hProcess, 180000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

template <class Done>
bool within(std::chrono::seconds limit, Done done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

TEST(MsiPackageTest, InstallsPerUserThenTheUpdaterReplacesItAndStartsTheTillAgain) {
  std::string current = env("TALLIX_MSI_CURRENT"), next = env("TALLIX_MSI_NEXT");
  std::string currentVersion = env("TALLIX_MSI_CURRENT_VERSION"), nextVersion = env("TALLIX_MSI_NEXT_VERSION");
  ASSERT_FALSE(current.empty() || next.empty() || currentVersion.empty() || nextVersion.empty());
  ASSERT_TRUE(installedVersions().empty()) << "a till is installed already";

  // Version N, quietly, as a cashier's first install would be.
  ASSERT_EQ(runAndWait(L"msiexec.exe /i \"" + windowsPath(current).native() + L"\" /qn"), 0);
  EXPECT_EQ(installedVersions(), std::vector<std::string>{currentVersion});
  fs::path folder = knownFolder(FOLDERID_LocalAppData) / L"Programs" / L"Tallix POS";
  for (const wchar_t* file : {L"tallix-pos.exe", L"tallix-pos-desktop.exe", L"WebView2Loader.dll"})
    EXPECT_TRUE(fs::exists(folder / file)) << narrow((folder / file).native());
  EXPECT_TRUE(fs::exists(knownFolder(FOLDERID_Programs) / L"Tallix POS.lnk"));

  // The till leaves its data folder when it starts: gone now, back once the
  // installer has started it again.
  fs::path data = knownFolder(FOLDERID_LocalAppData) / L"com.tallix.pos";
  std::error_code ec;
  fs::remove_all(data, ec);

  // Version N+1, published in a signed feed; the updater finds it, checks its
  // signature and hands it to the Windows Installer, then ends the till. The
  // feed is the devserver's when the run names one (signed with the dev key
  // this build carries, as a till in a shop checks the platform's), else one
  // served here with a key of the test's own.
  const std::string devFeed = env("TALLIX_UPDATE_FEED_URL");
  std::optional<tallix::testing::StaticHttpServer> server;
  tallix::shell::UpdaterSettings settings = tallix::shell::UpdaterSettings::fromBuild();
  if (!devFeed.empty()) {
    settings.backendHost = devFeed;
  } else {
    std::string package = readFile(next);
    ASSERT_FALSE(package.empty());
    tallix::testing::TestKey key = tallix::testing::TestKey::make();
    server.emplace();
    const std::string url = "/releases/Tallix-POS_" + nextVersion + "_x64_es-CL.msi";
    server->set(url, package);
    tallix::Json feed{{"version", nextVersion},
                      {"notes", "Mejoras"},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms", {{"windows-x86_64", {{"url", server->baseUrl() + url}, {"signature", key.signatureBase64(package)}}}}}};
    server->set(settings.feedPath, feed.dump());
    settings.backendHost = server->baseUrl();
    settings.publicKey = key.publicKeyBase64();
  }
  std::cout << "update feed: " << (devFeed.empty() ? "served by the test" : "the devserver's at " + devFeed) << std::endl;
  settings.currentVersion = currentVersion;
  tallix::testing::TestLoop loop;
  tallix::HttpClient http;
  auto launcher = tallix::platform::makeInstallerLauncher();
  std::vector<int> exitCodes;
  tallix::shell::Updater updater(settings, http, *launcher, [&](int code) { exitCodes.push_back(code); });
  auto update = loop.run(updater.checkUpdate());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, nextVersion);
  auto install = loop.start(updater.downloadAndInstallUpdate(update->rid));
  ASSERT_TRUE(loop.runUntil([&] { return !exitCodes.empty() || install->done; }));
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  EXPECT_TRUE(within(std::chrono::seconds(180), [&] {
    return installedVersions() == std::vector<std::string>{nextVersion};
  })) << "installed: " << installedVersions().size();
  for (const wchar_t* file : {L"tallix-pos.exe", L"tallix-pos-desktop.exe", L"WebView2Loader.dll"})
    EXPECT_TRUE(fs::exists(folder / file)) << narrow((folder / file).native());
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return fs::exists(data); })) << "the till was not started again";
}

}  // namespace
