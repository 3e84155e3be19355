// The Linux guard (the Windows one runs under wine in tests/windows).
#include "platform/linux/unix_single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "single_instance_contract.h"

namespace tallix::platform {
namespace {

using Guard = linux_::UnixSingleInstance;

// Also the stem of the socket's file name: the guard listens at this name plus ".sock" in its
// folder, which the stale socket test relies on.
constexpr const char* kId = "com.tallix.pos.test";

// Gives each test a new folder, so guards of the same identifier in different tests do not meet.
// mkdtemp creates it with mode 0700, which matters because the guard refuses a folder others can
// enter.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tallix-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The guard of kId in this test's folder.
  guard_contract::AcquireGuard acquire() {
    return [this]() -> std::unique_ptr<SingleInstance> { return Guard::acquire(kId, folder); };
  }

  std::filesystem::path folder;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverItsCommandLineAndFolder) {
  // The second case has an empty argument, one with a space and non-ASCII text, which joining on
  // spaces would garble. The third has no arguments and no folder at all.
  guard_contract::expectHandOversArriveWhole(acquire(), {
                                                     {{"tallix-pos"}, "/home/caja"},
                                                     {{"tallix-pos", "--flag", "", "con espacio", "ñandú"}, "/tmp/otra carpeta"},
                                                     {{}, ""},
                                                 });
}

TEST_F(SingleInstanceTest, SecondStartWaitsUntilTheFirstListens) {
  guard_contract::expectSecondStartWaitsUntilTheFirstListens(acquire(), {{"b"}, "/"});
}

TEST_F(SingleInstanceTest, TheGuardPassesOnWhenTheRunningInstanceEnds) { guard_contract::expectTheGuardPassesOn(acquire()); }

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsReplaced) {
  // A socket file nobody listens on, as a crashed instance leaves it.
  auto path = folder / (std::string(kId) + ".sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Fits the 108 bytes of sun_path on Linux: the folder takes 25 characters and the whole path 50,
  // plus the terminator.
  std::strcpy(addr.sun_path, path.c_str());
  // bind creates the file, and closing the descriptor does not remove it, so the path stays behind
  // with no listener.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));

  auto first = Guard::acquire(kId, folder);
  ASSERT_TRUE(first->primary());
  guard_contract::ReceivedHandOvers received;
  first->listen([&](HandOver h) { received.add(std::move(h)); });
  Guard::acquire(kId, folder)->handOver({{"x"}, "/"});
  // Checked without waiting: handOver must not return before the receiver has the message.
  EXPECT_EQ(received.get().size(), 1u);
}

TEST_F(SingleInstanceTest, GarbageIsNotAcknowledgedAndDoesNotStopTheListener) {
  auto first = Guard::acquire(kId, folder);
  guard_contract::ReceivedHandOvers received;
  first->listen([&](HandOver h) { received.add(std::move(h)); });

  // Nothing at all, text that is not JSON, args that is no list, and a list holding a number.
  for (const char* junk : {"", "not json", "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first->socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::write(fd, junk, std::strlen(junk)), static_cast<ssize_t>(std::strlen(junk)));
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    // Zero is the end of the stream: the listener closed the connection without sending a single
    // byte back.
    EXPECT_EQ(::read(fd, buf, sizeof(buf)), 0) << junk;
    ::close(fd);
  }
  // A valid hand-over after the four bad ones shows the listener still runs, and the count of one
  // shows none of them reached the receiver.
  Guard::acquire(kId, folder)->handOver({{"ok"}, "/"});
  auto got = received.get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"ok"});
}

TEST_F(SingleInstanceTest, AFolderOthersCanEnterIsRefused) {
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_THROW(Guard::acquire(kId, folder), std::runtime_error);
}

TEST_F(SingleInstanceTest, DefaultFolderIsTheRuntimeFolderOnlyWhenItIsPrivate) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer; after that, saved only tells
  // whether the variable was set.
  std::string restore = saved ? saved : "";

  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  EXPECT_EQ(Guard::defaultFolder(kId), folder);

  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto fallback = Guard::defaultFolder(kId);
  // For user id 1000 this is /tmp/com.tallix.pos.test-1000.
  EXPECT_EQ(fallback, std::filesystem::path("/tmp/" + std::string(kId) + "-" + std::to_string(::geteuid())));
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the fallback folder must exist
  // by now and be private too.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // It lies outside the test's own folder, so TearDown would leave it.
  std::filesystem::remove_all(fallback);

  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(HandOverWireTest, RoundTripsAndRefusesOtherShapes) {
  HandOver h{{"a", "", "ñ \"q\" \\"}, "/x y"};
  auto back = decodeHandOver(encodeHandOver(h));
  EXPECT_EQ(back.args, h.args);
  EXPECT_EQ(back.workingDirectory, h.workingDirectory);
  // Wrong top-level shapes, a missing key on either side, and values of the wrong type must throw,
  // not yield a partly filled hand-over.
  for (const char* bad : {"", "[]", "{\"args\":[]}", "{\"cwd\":\"/\"}", "{\"args\":[null],\"cwd\":\"/\"}",
                          "{\"args\":[],\"cwd\":1}"})
    EXPECT_THROW(decodeHandOver(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace tallix::platform
