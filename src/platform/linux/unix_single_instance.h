#pragma once
// The Linux single-instance guard: an flock'd lock file and a Unix socket
// beside it, in a folder only this user can enter.
#include <filesystem>
#include <string>
#include <thread>

#include "platform/single_instance.h"

namespace tallix::platform::linux_ {

class UnixSingleInstance final : public SingleInstance {
 public:
  // $XDG_RUNTIME_DIR when it is a private folder of this user, otherwise
  // /tmp/<identifier>-<uid> (created 0700). Throws when neither is usable.
  static std::filesystem::path defaultFolder(const std::string& identifier);

  // A socket left by a dead instance is replaced. Throws std::runtime_error
  // when the folder is not private to this user, the lock cannot be used or the
  // holder never answers.
  static std::unique_ptr<UnixSingleInstance> acquire(const std::string& identifier,
                                                     const std::filesystem::path& folder);

  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  bool primary() const override { return listenFd_ >= 0; }
  void handOver(const HandOver& message) override;
  void listen(Receiver receiver) override;

  std::filesystem::path socketPath() const { return socketPath_; }

 private:
  UnixSingleInstance() = default;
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

}  // namespace tallix::platform::linux_
