#pragma once
// The journal of the cashier's shift on this PC, in the offline database: it
// begins when a cashier signs in here (a restart, or the same cashier signing
// in again, keeps it), collects what the screens did with money, and ends
// when "Cerrar turno" completes. Kept 30 days; nothing of it goes to the
// server. Screens note an entry and carry on: a journal that cannot be written
// is logged and never stops a sale.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "domain/shift_report.h"
#include "offline/offline_db.h"
#include "offline/sync_ports.h"
#include "runtime/async.h"

namespace tallix::offline {

inline constexpr int kShiftKeepDays = 30;

struct ShiftSnapshot {
  bool open = false;
  std::string startedAt;  // ISO-8601 UTC; empty when no shift is open
  std::vector<pos::ShiftEntry> entries;
  std::optional<std::int64_t> openingFloat;      // entered in this shift
  std::optional<std::int64_t> lastOpeningFloat;  // of the latest shift before it
};

class ShiftJournal {
 public:
  ShiftJournal(OfflineDb& db, boost::asio::any_io_executor executor, LogFn log);

  // The cashier with this login is at the till: their open shift goes on,
  // anyone else's ends and theirs starts. Old shifts are dropped here.
  Task<void> begin(std::string loginId);
  Task<void> record(pos::ShiftEntry entry);
  // record() without waiting; a failure is logged.
  void note(pos::ShiftEntry entry);
  Task<ShiftSnapshot> load();
  Task<void> setOpeningFloat(std::optional<std::int64_t> amount);
  // "Cerrar turno" completed: the shift ends with what was counted.
  Task<void> end(std::optional<std::int64_t> openingFloat, std::optional<std::int64_t> counted);

 private:
  OfflineDb& db_;
  boost::asio::any_io_executor executor_;
  LogFn log_;
};

}  // namespace tallix::offline
