#pragma once
// Keeps the sale in progress of one branch in the local database so that a
// crash, a restart or a closed window loses nothing the cashier typed.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "offline/sync_ports.h"
#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::offline {

struct DraftContent {
  Json cart = Json::array();  // cart lines as stored
  std::string paymentMethod;
  std::string receivedAmount;  // exactly as typed
  bool consumoPropio = false;
  std::string search;
  std::string categoryId;  // "" for all categories

  bool operator==(const DraftContent&) const = default;
};

// Worth keeping: a cart, own-consumption mode, or typed cash received.
bool draftHasContent(const DraftContent& draft);

Json draftToJson(const std::string& branchId, const DraftContent& draft);
DraftContent draftFromJson(const Json& record);

class DraftAutosave {
 public:
  static constexpr Clock::duration kDebounce{400};
  static constexpr Clock::duration kPeriodic{15000};

  // current() reads the screen's six values whenever a save is due.
  DraftAutosave(asio::any_io_executor ex, SyncStore& store, std::string branchId,
                std::function<DraftContent()> current);
  ~DraftAutosave();
  DraftAutosave(const DraftAutosave&) = delete;
  DraftAutosave& operator=(const DraftAutosave&) = delete;

  // The stored draft of this branch when it has content; asks only once.
  Task<std::optional<DraftContent>> restore();

  // Any of the six values changed: restarts the 400 ms timer.
  void changed();
  // The user interface became hidden or is being unloaded.
  void leaving();
  // While a sale or own consumption is being confirmed nothing is saved.
  void setConfirming(bool confirming);

  const std::string& branchId() const { return impl_->branchId; }

  struct Impl {
    asio::any_io_executor ex;
    SyncStore& store;
    std::string branchId;
    std::function<DraftContent()> current;
    bool confirming = false;
    bool restored = false;
    bool gone = false;
    std::shared_ptr<Timer> debounce;
    std::shared_ptr<Timer> periodic;
  };

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tallix::offline
