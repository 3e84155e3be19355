#pragma once
// The run-scoped store lives with the host: it survives a reload of the
// interface and is empty at every start of the process. It holds the
// shift-alive marker, which a reload during a shift reads so that it never
// installs an update.
#include <map>
#include <optional>
#include <string>

namespace tallix::core {

// A store may refuse access: its operations then throw.
class RunScopedStore {
 public:
  virtual ~RunScopedStore() = default;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

class MemoryRunScopedStore final : public RunScopedStore {
 public:
  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::map<std::string, std::string> values_;
};

inline constexpr const char* kShiftAliveKey = "tallix_shift_alive";

// The marker with its in-memory stand-in: set and clear always update the
// flag, then try the store (a refusal is ignored); reading asks the store and
// falls back to the flag only when the store is missing or refuses.
class ShiftAliveMarker {
 public:
  explicit ShiftAliveMarker(RunScopedStore* store) : store_(store) {}
  void setShiftAlive();
  void clearShiftAlive();
  bool isShiftAlive() const;

 private:
  RunScopedStore* store_;
  bool flag_ = false;
};

}  // namespace tallix::core
