// The Windows implementations of the platform interfaces, under wine.
// Boost.Asio first: it needs winsock2.h ahead of windows.h.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <windows.h>
#include <netlistmgr.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/single_instance_contract.h"

#include "platform/data_folders.h"
#include "platform/large_memory.h"
#include "platform/listening_socket.h"
#include "platform/network_monitor.h"
#include "platform/printer_system.h"
#include "platform/single_instance.h"
#include "platform/token_vault.h"
#include "platform/url_opener.h"
#include "platform/windows/msi_installer_launcher.h"
#include "platform/windows/nlm_network_monitor.h"
#include "platform/windows/pipe_single_instance.h"
#include "platform/windows/win_text.h"
#include "runtime/path_text.h"

namespace tallix::platform {
namespace {

// ---------------------------------------------------------------- token vault

TEST(CredentialVault, StoresReadsAndRemovesTheToken) {
  auto vault = makeTokenVault();
  vault->clear();
  EXPECT_EQ(vault->get(), std::nullopt);
  vault->set("primero");
  vault->set("tóken ñandú");  // replaces
  EXPECT_EQ(vault->get(), std::optional<std::string>("tóken ñandú"));
  // Every call asks the store afresh: a second vault sees the same entry.
  EXPECT_EQ(makeTokenVault()->get(), std::optional<std::string>("tóken ñandú"));
  vault->clear();
  vault->clear();
  EXPECT_EQ(vault->get(), std::nullopt);
}

TEST(CredentialVault, TakesTheLargestSecretWindowsAllowsAndRefusesALongerOneClearly) {
  auto vault = makeTokenVault();
  const std::string longest(2560, 'x');
  vault->set(longest);
  EXPECT_EQ(vault->get(), std::optional<std::string>(longest));
  try {
    vault->set(longest + "x");
    FAIL() << "a 2561-byte token was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("2561"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("2560"), std::string::npos) << e.what();
  }
  EXPECT_EQ(vault->get(), std::optional<std::string>(longest));  // the stored one is kept
  vault->clear();
}

// ---------------------------------------------------------------- known folders

constexpr const wchar_t* kUserShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points a known folder of this user at another place, as a profile moved by
// its owner (or named with an "ñ") would, and puts it back when it goes: the
// later tests and programs of the run use the same profile.
class Redirected {
 public:
  Redirected(const wchar_t* valueName, const std::wstring& folder) : name_(valueName) {
    wchar_t previous[MAX_PATH * 2];
    DWORD size = sizeof previous;
    if (RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, valueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, previous, &size) == ERROR_SUCCESS)
      previous_ = previous;
    set(folder);
  }
  ~Redirected() {
    if (previous_) set(*previous_);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, name_.c_str());
  }

 private:
  void set(const std::wstring& folder) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, name_.c_str(), REG_EXPAND_SZ, folder.c_str(),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

TEST(KnownFolders, LogInRoamingDatabasesInLocalBothUnderAUserFolderWithEnye) {
  const std::string user = "Peñalolén Caja";
  std::filesystem::path base = std::filesystem::temp_directory_path() / textPath(user);
  std::filesystem::remove_all(base);
  Redirected roaming(L"AppData", (base / "Roaming").native());
  Redirected local(L"Local AppData", (base / "Local").native());

  std::filesystem::path data = userDataDir();
  std::filesystem::path log = logFileDir();
  EXPECT_EQ(data, base / "Local" / "com.tallix.pos");
  EXPECT_EQ(log, base / "Roaming" / "com.tallix.pos");
  EXPECT_NE(pathText(data).find(user), std::string::npos) << pathText(data);

  // The folder and a file in it are made and found again by their UTF-8 names.
  makePrivateDir(log);
  std::filesystem::path file = textPath(pathText(log) + "\\tallix-pos.log");
  appendToFile(file, "una línea\n");
  appendToFile(file, "otra\n");
  {
    std::ifstream in(textPath(pathText(base)) / "Roaming" / "com.tallix.pos" / "tallix-pos.log", std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "una línea\notra\n");
  }
  std::filesystem::remove_all(base);
}

TEST(LogAppend, KeepsLinesWholeWhileOthersHoldTheFileOpen) {
  auto file = std::filesystem::temp_directory_path() / L"tallix-append-test.log";
  std::filesystem::remove(file);
  appendToFile(file, "a\n");
  // A reader and writer of its own, as another program would be.
  HANDLE other = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&file, t] {
      for (int i = 0; i < 50; ++i) appendToFile(file, std::string(100, static_cast<char>('0' + t)) + "\n");
    });
  for (auto& w : writers) w.join();
  CloseHandle(other);
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
      ++lines;
      if (lines == 1) continue;
      ASSERT_EQ(line.size(), 100u);
      EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 201);
  }
  std::filesystem::remove(file);
}

TEST(LogAppend, AFolderThatIsMissingFailsWithTheSystemsText) {
  try {
    appendToFile(std::filesystem::temp_directory_path() / L"no-existe-tallix" / L"x.log", "x");
    FAIL() << "appended into a missing folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(e.code().message().empty());
  }
}

// ---------------------------------------------------------------- single instance

// The guard of `id`, as the till takes it.
guard_contract::AcquireGuard guardOf(std::string id) {
  return [id] { return SingleInstance::acquire(id); };
}

TEST(PipeSingleInstance, SecondStartHandsOverItsCommandLineAndFolder) {
  guard_contract::expectHandOversArriveWhole(
      guardOf("com.tallix.pos.test.handover"),
      {
          {{"tallix-pos.exe"}, "C:\\caja"},
          {{"tallix-pos.exe", "--flag", "", "con espacio", "ñandú"}, "C:\\otra carpeta\\Peñalolén"},
          {{}, ""},
          {{std::string(200000, 'a')}, "C:\\"},  // past one pipe buffer
      });
}

TEST(PipeSingleInstance, SecondStartWaitsUntilTheFirstListens) {
  guard_contract::expectSecondStartWaitsUntilTheFirstListens(guardOf("com.tallix.pos.test.wait"), {{"b"}, "C:\\"});
}

TEST(PipeSingleInstance, TheGuardPassesOnWhenTheRunningInstanceEnds) {
  guard_contract::expectTheGuardPassesOn(guardOf("com.tallix.pos.test.passes"));
}

TEST(PipeSingleInstance, GarbageIsNotAcknowledgedAndDoesNotStopTheListener) {
  const std::string id = "com.tallix.pos.test.garbage";
  auto first = SingleInstance::acquire(id);
  guard_contract::ReceivedHandOvers received;
  first->listen([&](HandOver h) { received.add(std::move(h)); });
  std::wstring name = windows::handOverPipeName(id);
  for (std::string junk : {"not json", "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}"}) {
    ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 5000)) << junk;
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << junk;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(pipe, junk.data(), static_cast<DWORD>(junk.size()), &n, nullptr));
    char answer[8];
    EXPECT_FALSE(ReadFile(pipe, answer, sizeof answer, &n, nullptr) && n > 0) << junk;
    CloseHandle(pipe);
  }
  SingleInstance::acquire(id)->handOver({{"ok"}, "C:\\"});
  ASSERT_EQ(received.get().size(), 1u);
  EXPECT_EQ(received.get()[0].args, std::vector<std::string>{"ok"});
}

TEST(PipeSingleInstance, NobodyElseCanOpenASecondInstanceOfThePipe) {
  const std::string id = "com.tallix.pos.test.squat";
  auto first = SingleInstance::acquire(id);
  std::wstring name = windows::handOverPipeName(id);
  HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES,
                                     4096, 4096, 0, nullptr);
  EXPECT_EQ(squatter, INVALID_HANDLE_VALUE);
  if (squatter != INVALID_HANDLE_VALUE) CloseHandle(squatter);
}

// ---------------------------------------------------------------- the others

TEST(SpoolerPrinters, AnUnknownPrinterFailsAtOpenAndEnumerationNeverThrows) {
  auto printers = makePrinterSystem();
  auto names = printers->listPrinters();
  auto fallback = printers->defaultPrinter();
  if (fallback) {
    EXPECT_FALSE(fallback->empty());
  }
  try {
    printers->printRaw("Tallix impresora que no existe ñ", "Tallix POS", "x");
    FAIL() << "printed on a printer that does not exist";
  } catch (const PrinterSystem::Failure& f) {
    EXPECT_EQ(f.stage, PrinterSystem::Stage::Open);
  }
}

TEST(ShellUrlOpener, RefusesOtherSchemesBeforeAskingTheShell) {
  auto opener = makeUrlOpener();
  for (const char* url : {"file:///C:/Windows/win.ini", "C:\\Windows\\notepad.exe", "javascript:alert(1)", "ms-settings:"})
    EXPECT_THROW(opener->open(url), std::runtime_error) << url;
}

TEST(NetworkListManager, ConnectivityRuleAndEvents) {
  struct Case { unsigned long flags; bool online; };
  for (auto c : {Case{NLM_CONNECTIVITY_DISCONNECTED, false}, Case{NLM_CONNECTIVITY_IPV4_NOTRAFFIC, false},
                 Case{NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC, false},
                 Case{NLM_CONNECTIVITY_IPV4_SUBNET, true}, Case{NLM_CONNECTIVITY_IPV4_LOCALNETWORK, true},
                 Case{NLM_CONNECTIVITY_IPV4_INTERNET, true}, Case{NLM_CONNECTIVITY_IPV6_INTERNET, true},
                 Case{NLM_CONNECTIVITY_IPV6_NOTRAFFIC | NLM_CONNECTIVITY_IPV4_LOCALNETWORK, true}})
    EXPECT_EQ(windows::isOnlineConnectivity(c.flags), c.online) << c.flags;
  // The manager of the system (wine's) starts, answers and stops cleanly.
  boost::asio::io_context core;
  auto monitor = makeNetworkMonitor(core.get_executor());
  monitor->setListener([](bool) {});
  (void)monitor->isOnline();
  monitor.reset();
  core.run();
}

TEST(LargeMemory, BigArraysLiveInRegionsOfTheirOwn) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{4096}, kLargeMemoryThreshold, kLargeMemoryThreshold * 2 + 3}) {
    auto* p = static_cast<unsigned char*>(allocateLarge(bytes));
    ASSERT_NE(p, nullptr);
    if (bytes) {
      p[0] = 1;
      p[bytes - 1] = 2;
    }
    if (bytes >= kLargeMemoryThreshold) {
      MEMORY_BASIC_INFORMATION info{};
      ASSERT_NE(VirtualQuery(p, &info, sizeof info), 0u);
      EXPECT_EQ(info.AllocationBase, p);
      EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    }
    freeLarge(p, bytes);
  }
}

TEST(MsiInstaller, PassiveInstallWithTheRestartProperty) {
  EXPECT_EQ(msiexecCommandLine(L"C:\\windows\\system32\\msiexec.exe", L"C:\\Temp\\tallix update\\tallix-pos-0.1.32-x64.msi"),
            L"\"C:\\windows\\system32\\msiexec.exe\" /i \"C:\\Temp\\tallix update\\tallix-pos-0.1.32-x64.msi\" "
            L"/passive /promptrestart AUTOLAUNCHAPP=1");
  EXPECT_THROW(msiexecCommandLine(L"C:\\msiexec.exe", L"relative.msi"), std::runtime_error);
  EXPECT_THROW(msiexecCommandLine(L"C:\\msiexec.exe", L"C:\\a\" /q \"b.msi"), std::runtime_error);
}

TEST(ListeningSocket, NoOtherSocketCanTakeTheBrowserModePort) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor owner(io);
  tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
  owner.open(any.protocol());
  claimListeningAddress(owner);
  owner.bind(any);
  owner.listen();
  tcp::endpoint taken(any.address(), owner.local_endpoint().port());
  // Another program asking to share the address, as SO_REUSEADDR does on Windows.
  tcp::acceptor thief(io);
  thief.open(any.protocol());
  thief.set_option(tcp::acceptor::reuse_address(true));
  boost::system::error_code ec;
  thief.bind(taken, ec);
  EXPECT_TRUE(ec) << "a second socket bound the till's port";
}

TEST(WinText, RoundTripsUtf8AndSaysTheSystemsErrors) {
  const std::string text = "Peñalolén — caja ✓";
  EXPECT_EQ(windows::narrow(windows::wide(text)), text);
  EXPECT_EQ(windows::wide("ñ"), std::wstring(L"\u00f1"));
  EXPECT_FALSE(windows::errorText(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_EQ(pathText(textPath(text)), text);
}

}  // namespace
}  // namespace tallix::platform
