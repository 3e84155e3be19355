// The URL opener launching a real handler through GIO's desktop database. The
// process gets private XDG folders holding only a test handler that records
// the addresses it is given, so no real browser can start.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/gio_url_opener.h"

namespace tallix::platform {
namespace {

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GioUrlOpener, LaunchesTheDefaultHandlerForEachAllowedScheme) {
  auto root = std::filesystem::temp_directory_path() / ("tallix-opener-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "data" / "applications");
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "empty");
  const auto record = root / "opened.txt";
  const auto handler = root / "handler.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::ofstream(root / "data" / "applications" / "tallix-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Tallix test handler\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\n"
      << "x-scheme-handler/http=tallix-test-handler.desktop\nx-scheme-handler/https=tallix-test-handler.desktop\n"
      << "x-scheme-handler/mailto=tallix-test-handler.desktop\nx-scheme-handler/tel=tallix-test-handler.desktop\n";
  // Before the first GIO call of the process: GIO reads these once.
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);

  const std::vector<std::string> urls = {"https://tallix.cl/ayuda?a=1&b=2", "http://tallix.cl/", "mailto:soporte@tallix.cl",
                                         "tel:+56912345678"};
  GioUrlOpener opener;
  for (const auto& u : urls) opener.open(u);
  EXPECT_THROW(opener.open("file:///etc/passwd"), std::runtime_error);

  std::string expected;
  for (const auto& u : urls) expected += u + "\n";
  // The handlers run on their own; wait for all four lines (order may vary).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto lines = [&] {
    auto text = readAll(record);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  while (lines() < urls.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto text = readAll(record);
  for (const auto& u : urls) EXPECT_NE(text.find(u + "\n"), std::string::npos) << u << " not opened; got: " << text;
  EXPECT_EQ(lines(), urls.size());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tallix::platform
