/*
 * Decides by a file lock which start is the running instance and carries later starts' messages to
 * it over a Unix socket. acquire returns an object in one of two roles: the lock holder owns the
 * listening socket and the wake pipe, any other start owns one connection to the holder. The
 * holder then calls listen, whose thread runs acceptLoop and serve; the other start calls
 * handOver, which sends, half-closes and waits for the acknowledgement. The descriptors and the
 * thread are released in the destructor, where the order matters.
 */
#include "platform/linux/unix_single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tallix::platform {
namespace linux_ {
namespace {

constexpr std::size_t kMaxMessage = kMaxHandOverBytes;
constexpr const char* kAck = kHandOverAck;
// A start that finds the lock taken but nobody listening yet (the first start is
// between its lock and its socket) tries again for this long.
constexpr int kConnectAttempts = 50;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

// errno is read at the call, so a caller that must close something first saves the value and
// passes it, as acquire does.
[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

bool isPrivateFolder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat doesn't follow links, so a symbolic link is refused even when it leads to a private
  // folder. Mode 0700 passes the mask below; 0750 leaves 050 and fails.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating NUL must fit too, so a path exactly as long as sun_path is already refused.
  if (text.size() >= sizeof(addr.sun_path)) throw std::runtime_error("single instance: socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void setReceiveLimit(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Reads until the peer closes its side; false on error, time-out or overflow.
bool readAll(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append, so a message of exactly kMaxMessage bytes passes and out exceeds
    // the limit by at most one buffer.
    if (out.size() > kMaxMessage) return false;
  }
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that would end the
    // process. A short send only moves done forward.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int connectTo(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("single instance: socket");
  sockaddr_un addr = addressOf(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    // A refused or absent socket is an expected state that acquire retries; failing to create a
    // socket at all throws.
    return -1;
  }
  return fd;
}

}  // namespace

std::filesystem::path UnixSingleInstance::defaultFolder(const std::string& identifier) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && isPrivateFolder(xdg)) return xdg;
  std::filesystem::path folder = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("single instance: " + folder.native());
  // Somebody else may have made it first: use it only when it is ours alone.
  if (!isPrivateFolder(folder)) throw std::runtime_error("single instance: folder not private: " + folder.native());
  return folder;
}

std::unique_ptr<UnixSingleInstance> UnixSingleInstance::acquire(const std::string& identifier,
                                                        const std::filesystem::path& folder) {
  if (!isPrivateFolder(folder)) throw std::runtime_error("single instance: folder not private: " + folder.native());
  std::unique_ptr<UnixSingleInstance> self(new UnixSingleInstance);
  self->lockPath_ = folder / (identifier + ".lock");
  self->socketPath_ = folder / (identifier + ".sock");
  sockaddr_un addr = addressOf(self->socketPath_);

  int lockFd = ::open(self->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) fail("single instance: " + self->lockPath_.native());

  for (int attempt = 0;; ++attempt) {
    // The kernel drops the lock when its holder dies, so no stale lock needs clearing. Trying it
    // again on every round lets a waiting start take over if the holder ends meanwhile.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
      // From here self owns the descriptors, so a throw below releases them through the
      // destructor.
      self->lockFd_ = lockFd;
      // Holding the lock means any socket file left behind belongs to a dead instance.
      if (::unlink(self->socketPath_.c_str()) != 0 && errno != ENOENT) fail("single instance: stale socket");
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) fail("single instance: socket");
      self->listenFd_ = fd;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) fail("single instance: bind");
      ::chmod(self->socketPath_.c_str(), 0600);
      // Connections queue in the backlog from this point, so a second start can connect and send
      // before listen(Receiver) has started the thread.
      if (::listen(fd, 16) != 0) fail("single instance: listen");
      if (::pipe2(self->wakeFds_, O_CLOEXEC) != 0) fail("single instance: pipe");
      return self;
    }
    if (errno != EWOULDBLOCK) {
      int err = errno;
      ::close(lockFd);
      fail("single instance: lock", err);
    }
    int fd = connectTo(self->socketPath_);
    if (fd >= 0) {
      ::close(lockFd);
      if (!peerIsThisUser(fd)) {
        ::close(fd);
        throw std::runtime_error("single instance: running instance belongs to another user");
      }
      self->peerFd_ = fd;
      return self;
    }
    // 50 attempts have 49 pauses of 100 ms between them, so a start gives up after about 4.9
    // seconds.
    if (attempt + 1 >= kConnectAttempts) {
      ::close(lockFd);
      throw std::runtime_error("single instance: the running instance does not answer");
    }
    std::this_thread::sleep_for(kConnectPause);
  }
}

// The thread is woken and joined before the descriptors it polls are closed. The socket file is
// removed while the lock is still held; after the unlock, the path could already belong to a new
// instance. The lock file itself stays, since deleting it would let two starts lock different
// files of the same name.
UnixSingleInstance::~UnixSingleInstance() {
  if (thread_.joinable()) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &b, 1);
    thread_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
  if (peerFd_ >= 0) ::close(peerFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

void UnixSingleInstance::handOver(const HandOver& message) {
  if (peerFd_ < 0) throw std::logic_error("single instance: this instance is the running one");
  setReceiveLimit(peerFd_, 10);
  // The half-close after this send marks the end of the message: serve reads until end of file and
  // would otherwise wait out its limit.
  if (!writeAll(peerFd_, encodeHandOver(message))) fail("single instance: send");
  ::shutdown(peerFd_, SHUT_WR);
  std::string ack;
  bool ok = readAll(peerFd_, ack);
  ::close(peerFd_);
  // The connection serves a single hand-over; a second call finds no peer and throws.
  peerFd_ = -1;
  if (!ok || ack != kAck) throw std::runtime_error("single instance: the running instance did not take the hand-over");
}

void UnixSingleInstance::listen(Receiver receiver) {
  if (!primary()) throw std::logic_error("single instance: not the running instance");
  if (thread_.joinable()) throw std::logic_error("single instance: already listening");
  receiver_ = std::move(receiver);
  // receiver_ is set before the thread starts and not changed afterwards, so the thread reads it
  // without a lock.
  thread_ = std::thread([this] { acceptLoop(); });
}

void UnixSingleInstance::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at first, so stopping wins over connections still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Peers are served one at a time on this thread, so a slow receiver delays the starts queued
    // behind it.
    serve(fd);
    ::close(fd);
  }
}

void UnixSingleInstance::serve(int fd) {
  // Each early return leaves the peer without an acknowledgement; its handOver then throws.
  if (!peerIsThisUser(fd)) return;
  // A peer that stops talking must not hold up the next start.
  setReceiveLimit(fd, 2);
  std::string text;
  if (!readAll(fd, text)) return;
  HandOver message;
  try {
    message = decodeHandOver(text);
  } catch (const std::exception&) {
    return;
  }
  // Acknowledged only once taken, so a second start that exits 0 was heard.
  if (receiver_) receiver_(std::move(message));
  writeAll(fd, kAck);
}

}  // namespace linux_

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier,
                                                        const std::filesystem::path& folder) {
  return linux_::UnixSingleInstance::acquire(
      identifier, folder.empty() ? linux_::UnixSingleInstance::defaultFolder(identifier) : folder);
}

}  // namespace tallix::platform
