#pragma once
// A confirmed sale reaches the server exactly once: delivered at once when it
// can be, otherwise queued with a provisional number and replayed later under
// its own clientSaleId; sales the server refuses for good are set apart.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "offline/sale_outbox_errors.h"
#include "offline/sync_ports.h"
#include "domain/sale_records.h"
#include "domain/shift_report.h"
#include "runtime/async.h"

namespace tallix::offline {

struct SubmitSaleResult {
  std::int64_t ticketNumber = 0;
  bool provisional = false;
};

struct OutboxDeps {
  SyncStore& store;
  SyncApi api;
  std::function<bool()> isOnline;  // the system's online report
  LogFn log;
};

class SaleOutbox {
 public:
  static constexpr Clock::duration kFirstDelay{1000};
  static constexpr Clock::duration kMaxDelay{60000};

  explicit SaleOutbox(OutboxDeps deps);

  Task<PostSaleResult> postSale(const pos::SalePayload& sale);

  // Fails with the server's refusal (not queued), or with the store's error
  // when queueing fails. The sale's line of the shift journal, when given, is
  // written once the sale is delivered, or with the queueing itself.
  Task<SubmitSaleResult> submitSale(pos::SalePayload sale, std::optional<pos::ShiftEntry> shiftEntry = std::nullopt);

  // One replay pass; callers during a pass share it.
  Task<SyncPassResult> syncPendingSales();
  bool passRunning() const { return flight_.running(); }

 private:
  struct State {
    OutboxDeps deps;
  };
  static Task<SyncPassResult> pass(std::shared_ptr<State> st);

  std::shared_ptr<State> st_;
  SingleFlight<SyncPassResult> flight_;
};

}  // namespace tallix::offline
