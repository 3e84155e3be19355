/*
 * Checks the Linux platform layer piece by piece: print status, large allocations, data folder,
 * openable addresses and network state. Most tests walk a table of inputs and expected results.
 * The network tests instead inject a fake GLib monitor, change it on the monitor's thread and then
 * poll the test loop, because reports to the listener are delivered there.
 */
#include <cstdlib>
#include <optional>

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include "fake_network_monitor.h"
#include "platform/data_folders.h"
#include "platform/large_memory.h"
#include "platform/linux/cups_printer_system.h"
#include "platform/linux/gio_network_monitor.h"
#include "platform/linux/gio_url_opener.h"
#include "support/test_loop.h"

namespace tallix::platform {
namespace {

// Sets or unsets one variable for a scope and puts the earlier state back at its end. An unset
// variable and an empty one are kept apart: no value means unset, in the argument as in old_. The
// name is held as a pointer, so it must outlive the object; the tests pass literals.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CupsPrinter, EverySuccessfulStatusCountsAsPrinted) {
  struct Case {
    ipp_status_t status;
    bool printed;
  };
  // The successful codes include ones with warnings, such as substituted attributes.
  // IPP_STATUS_CUPS_INVALID is negative, so a check with an upper bound alone would take it for a
  // success.
  const Case cases[] = {
      {IPP_STATUS_OK, true},
      {IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, true},
      {IPP_STATUS_OK_CONFLICTING, true},
      {IPP_STATUS_OK_EVENTS_COMPLETE, true},
      {IPP_STATUS_REDIRECTION_OTHER_SITE, false},
      {IPP_STATUS_ERROR_BAD_REQUEST, false},
      {IPP_STATUS_ERROR_INTERNAL, false},
      {IPP_STATUS_CUPS_INVALID, false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ippSucceeded(c.status), c.printed) << ippErrorString(c.status);
}

TEST(LargeMemory, BigArraysAreHugePageAlignedAndKeepTheirContentsAsTheyGrow) {
  std::vector<uint32_t, LargeAllocator<uint32_t>> small(100, 7);
  EXPECT_EQ(small[99], 7u);
  std::vector<uint32_t, LargeAllocator<uint32_t>> big;
  for (uint32_t i = 0; i < 6'000'000; ++i) big.push_back(i);  // crosses the threshold while growing
  // The array holds 6,000,000 * 4 = 24,000,000 bytes here, and its address must be a multiple of 2
  // MiB (2,097,152).
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big.data()) % (size_t{2} << 20), 0u);
  // Samples about 1,460 elements. The step of 4099 is no power of two, so the samples fall at
  // shifting offsets within a page; the last sample is 5,996,837, which is why back() is checked
  // apart.
  for (uint32_t i = 0; i < big.size(); i += 4099) ASSERT_EQ(big[i], i);
  EXPECT_EQ(big.back(), 5'999'999u);
}

TEST(DataFolder, FollowsXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;  // "" = the path error
  };
  // An absolute XDG_DATA_HOME is enough without HOME. An empty or relative one counts as unset and
  // falls back to HOME, and with neither usable the call throws.
  const Case cases[] = {
      {"/srv/datos", "/home/caja", "/srv/datos/com.tallix.pos"},
      {std::nullopt, "/home/caja", "/home/caja/.local/share/com.tallix.pos"},
      {"", "/home/caja", "/home/caja/.local/share/com.tallix.pos"},
      {"relativo/datos", "/home/caja", "/home/caja/.local/share/com.tallix.pos"},
      {"/srv/datos", std::nullopt, "/srv/datos/com.tallix.pos"},
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both overrides end with the iteration, so each case starts from the process's own
    // environment.
    EnvOverride xdg("XDG_DATA_HOME", c.xdg);
    EnvOverride home("HOME", c.home);
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    if (c.expected.empty()) {
      try {
        userDataDir();
        ADD_FAILURE() << "no path error";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()), "");
      }
    } else {
      EXPECT_EQ(userDataDir(), std::filesystem::path(c.expected));
    }
  }
}

TEST(UrlOpener, HandsOutOnlyWebMailAndPhoneAddresses) {
  // The scheme is compared without regard to case, and an allowed scheme with nothing after it is
  // still refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://tallix.cl/ayuda", true},
      {"HTTP://tallix.cl", true},
      {"mailto:soporte@tallix.cl", true},
      {"tel:+56912345678", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://servidor/compartido", false},
      {"tallix://localhost/index.html", false},
      {"/usr/bin/xterm", false},
      {"https:", false},
      {"mailto:", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(isOpenableUrl(url), ok) << url;
  GioUrlOpener opener;
  EXPECT_THROW(opener.open("file:///etc/passwd"), std::runtime_error);
}

TEST(NetworkMonitor, ReportsChangesOnTheCoreLoop) {
  testing::TestLoop loop;
  TallixFakeMonitor* fake = nullptr;
  GioNetworkMonitor monitor(loop.executor(), [&fake] {
    fake = TALLIX_FAKE_MONITOR(g_object_new(TALLIX_TYPE_FAKE_MONITOR, nullptr));
    // The extra reference goes to the monitor. The one from g_object_new stays with the test,
    // keeps fake valid throughout and is dropped in the last step.
    return G_NETWORK_MONITOR(g_object_ref(fake));
  });
  EXPECT_TRUE(monitor.isOnline());
  std::vector<bool> heard;
  const auto coreThread = std::this_thread::get_id();
  bool allOnCore = true;
  monitor.setListener([&](bool online) {
    heard.push_back(online);
    allOnCore = allOnCore && std::this_thread::get_id() == coreThread;
  });

  monitor.runOnMonitorThread([&](GNetworkMonitor*) { tallix_fake_monitor_set(fake, FALSE); });
  // The state is already new before the loop is polled; just the listener's report waits for the
  // loop.
  EXPECT_FALSE(monitor.isOnline());
  loop.poll();
  EXPECT_EQ(heard, std::vector<bool>{false});  // one report for one change, not one per signal

  monitor.runOnMonitorThread([&](GNetworkMonitor*) {
    tallix_fake_monitor_set(fake, FALSE);  // no change: nothing to report
    tallix_fake_monitor_set(fake, TRUE);
  });
  loop.poll();
  EXPECT_TRUE(monitor.isOnline());
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  EXPECT_TRUE(allOnCore);
  monitor.runOnMonitorThread([&](GNetworkMonitor*) { g_object_unref(fake); });
}

TEST(NetworkMonitor, WithoutAMonitorTheMachineCountsAsOnline) {
  testing::TestLoop loop;
  GioNetworkMonitor monitor(loop.executor(), [] { return static_cast<GNetworkMonitor*>(nullptr); });
  EXPECT_TRUE(monitor.isOnline());
  // The listener is set before the poll, so a report queued by mistake would reach it and fail the
  // test.
  monitor.setListener([](bool) { ADD_FAILURE() << "no monitor, no signals"; });
  loop.poll();
}

TEST(NetworkMonitor, SystemMonitorStartsAndStops) {
  testing::TestLoop loop;
  GioNetworkMonitor monitor(loop.executor());
  bool reported = false;
  monitor.runOnMonitorThread([&](GNetworkMonitor* m) {
    // The machine running the test may be online or not, so no fixed state is expected, only that
    // both sources agree.
    reported = m == nullptr || g_network_monitor_get_network_available(m) == monitor.isOnline();
  });
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace tallix::platform
