#pragma once
// One running instance per user session. The first start takes an flock'd
// lock file and listens on a Unix socket beside it; a later start finds the
// lock taken, sends its command line and working directory over the socket and
// ends. Both live in a folder only this user can enter.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tallix::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string workingDirectory;
};

class SingleInstance {
 public:
  using Receiver = std::function<void(HandOver)>;

  // $XDG_RUNTIME_DIR when it is a private folder of this user, otherwise
  // /tmp/<identifier>-<uid> (created 0700). Throws when neither is usable.
  static std::filesystem::path defaultFolder(const std::string& identifier);

  // Takes the guard, or finds it taken and connects to its holder (waiting a
  // few seconds for a holder that is still starting). A socket left by a dead
  // instance is replaced. Throws std::runtime_error when the folder is not
  // private to this user, the lock cannot be used or the holder never answers.
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier,
                                                 const std::filesystem::path& folder);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the instance that holds the lock.
  bool primary() const { return listenFd_ >= 0; }

  // Second start: delivers the hand-over and waits for the running instance to
  // acknowledge it. Throws when it cannot be delivered.
  void handOver(const HandOver& message);

  // First start: starts accepting hand-overs; receiver runs on the guard's own
  // thread, once per accepted hand-over, before the second start is answered.
  // Until then, second starts wait.
  void listen(Receiver receiver);

  std::filesystem::path socketPath() const { return socketPath_; }

 private:
  SingleInstance() = default;
  void acceptLoop();
  void serve(int fd);

  std::filesystem::path socketPath_;
  std::filesystem::path lockPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int peerFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  Receiver receiver_;
  std::thread thread_;
};

// The wire form of a hand-over (exposed for tests).
std::string encodeHandOver(const HandOver& message);
// Throws std::runtime_error on anything that is not a hand-over.
HandOver decodeHandOver(const std::string& text);

}  // namespace tallix::shell
