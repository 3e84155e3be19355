/*
 * Drives the Linux package launcher with harmless commands such as cp and sh in place of pkexec
 * and apt, and checks the arguments, how the child ended and the error texts. The launcher appends
 * the package path to its command. After launch() the test reaps the child itself, while install()
 * returns or throws once the child has ended. Each test works in a temporary directory that the
 * fixture makes and removes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/installer_launcher.h"

namespace tallix::platform::linux_ {
namespace {

namespace fs = std::filesystem;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tallix-launcher-test-XXXXXX").string();
    // mkdtemp writes the generated name over the X's, so it needs the string's own buffer, and
    // temp is set once that has worked.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    temp = tmpl;
  }
  void TearDown() override { fs::remove_all(temp); }
  fs::path temp;
};

TEST_F(LauncherTest, DefaultHandsThePackageToPolkitAndApt) {
  PackageInstallerLauncher launcher;
  EXPECT_EQ(launcher.commandFor("/tmp/x/tallix-pos-update.deb"),
            (std::vector<std::string>{"pkexec", "apt-get", "install", "-y", "/tmp/x/tallix-pos-update.deb"}));
}

TEST_F(LauncherTest, PathReachesTheProgramAsOneUninterpretedArgument) {
  // A name a shell would split and expand; it must arrive as it is.
  auto package = temp / "pkg $(touch pwned); x.deb";
  std::ofstream(package) << "package";
  auto dest = temp / "dest";
  fs::create_directory(dest);
  // -t names the target first, which leaves the package as cp's last argument, where the launcher
  // adds it.
  PackageInstallerLauncher launcher({"cp", "-t", dest.string()});
  launcher.launch(package);
  int status = 0;
  // launch() hands back no pid, so this waits for any child; the copy has to finish before the
  // file checks below.
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(dest / package.filename()));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(temp / "pwned"));
}

TEST_F(LauncherTest, InstallWaitsForTheInstallerAndReportsHowItEnded) {
  auto package = temp / "tallix-pos-update.deb";
  std::ofstream(package) << "package";
  auto installed = temp / "installed";
  struct Case {
    std::vector<std::string> command;
    std::string failure;  // "" when it installs
  };
  // sh -c takes the first argument after its script as $0, so the appended package path is what
  // the first case copies. Its sleep makes an install() that does not wait fail the existence
  // check.
  const Case cases[] = {
      {{"sh", "-c", "sleep 0.2; cp \"$0\" '" + installed.string() + "'"}, ""},
      {{"sh", "-c", "exit 126"}, "El instalador terminó con el estado 126"},
      {{"sh", "-c", "kill -TERM $$"}, "El instalador terminó por la señal 15"},
      {{"tallix-no-such-installer-program"}, "No se pudo iniciar el instalador: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.back());
    PackageInstallerLauncher launcher(c.command);
    EXPECT_TRUE(launcher.waitsForInstaller());
    if (c.failure.empty()) {
      launcher.install(package);
      EXPECT_TRUE(fs::exists(installed)) << "install() returned before the installer ended";
      continue;
    }
    try {
      launcher.install(package);
      ADD_FAILURE() << "a failed install reported as success";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
  }
  PackageInstallerLauncher launcher({"true"});
  EXPECT_THROW(launcher.install("tallix-pos-update.deb"), std::runtime_error);  // relative path
}

TEST_F(LauncherTest, RelativePathOrMissingProgramFails) {
  PackageInstallerLauncher launcher({"cp", "-t", temp.string()});
  EXPECT_THROW(launcher.launch("tallix-pos-update.deb"), std::runtime_error);
  PackageInstallerLauncher missing({"tallix-no-such-installer-program"});
  EXPECT_THROW(missing.launch(temp / "x.deb"), std::runtime_error);
}

}  // namespace
}  // namespace tallix::platform::linux_
