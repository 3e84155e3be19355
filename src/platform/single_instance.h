#pragma once
// One running instance per user logon session. The first start holds the
// guard and takes hand-overs; a later start finds the guard held, sends its
// command line and working directory to the holder and ends.
//   Linux: an flock'd lock file and a Unix socket beside it, in a folder only
//   this user can enter.
//   Windows: a mutex in the session's Local\ namespace and a named pipe that
//   only the first instance can create, refusing remote clients, with a DACL
//   that admits this user alone.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallix::platform {

struct HandOver {
  std::vector<std::string> args;  // UTF-8
  std::string workingDirectory;   // UTF-8
};

class SingleInstance {
 public:
  using Receiver = std::function<void(HandOver)>;

  // Takes the guard, or finds it held and connects to its holder (waiting a few
  // seconds for a holder that is still starting). `folder` is where a Linux
  // guard keeps its files (empty: the session's default); Windows names its
  // objects from the identifier alone. Throws std::runtime_error when the guard
  // cannot be used or the holder never answers.
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier,
                                                 const std::filesystem::path& folder = {});

  virtual ~SingleInstance() = default;

  // True for the instance that holds the guard.
  virtual bool primary() const = 0;

  // Second start: delivers the hand-over and waits for the running instance to
  // acknowledge it. Throws when it cannot be delivered.
  virtual void handOver(const HandOver& message) = 0;

  // First start: starts accepting hand-overs; receiver runs on the guard's own
  // thread, once per accepted hand-over, before the second start is answered.
  // Until then, second starts wait.
  virtual void listen(Receiver receiver) = 0;
};

// The wire form of a hand-over, the same on every system.
std::string encodeHandOver(const HandOver& message);
// Throws std::runtime_error on anything that is not a hand-over.
HandOver decodeHandOver(const std::string& text);

// The longest hand-over a running instance reads; a longer one is refused.
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;
inline constexpr const char* kHandOverAck = "ok";

}  // namespace tallix::platform
