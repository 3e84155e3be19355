/*
 * Translates between the typed shift records and the JSON that the offline database stores. Apart
 * from note(), the methods are coroutines that let a database error reach the caller; note()
 * spawns record() on the executor and turns the error into a log line. The database is held by
 * reference and must outlive the journal and its pending work.
 */
#include "offline/shift_journal.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "domain/fields.h"
#include "runtime/clock.h"
#include "runtime/es_format.h"

namespace tallix::offline {

namespace {

std::optional<std::int64_t> wholeOrNone(const Json& j, const char* key) {
  auto v = optNumberField(j, key);
  if (!v) return std::nullopt;
  return wholePesos(*v);
}

}  // namespace

ShiftJournal::ShiftJournal(OfflineDb& db, boost::asio::any_io_executor executor, LogFn log)
    : db_(db), executor_(std::move(executor)), log_(std::move(log)) {}

Task<void> ShiftJournal::begin(std::string loginId) {
  constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
  // Thirty days are 2,592,000,000 ms, more than 32 bits can hold; the 64-bit kDayMs keeps the
  // product from overflowing.
  auto keepSince = formatIsoUtc(Clock::wallNowMs() - kShiftKeepDays * kDayMs);
  auto task = db_.beginShift(std::move(loginId), std::move(keepSince));
  co_await std::move(task);
}

Task<void> ShiftJournal::record(pos::ShiftEntry entry) {
  auto task = db_.recordShiftEntry(entry.toJson());
  co_await std::move(task);
}

void ShiftJournal::note(pos::ShiftEntry entry) {
  boost::asio::co_spawn(executor_, record(std::move(entry)), [log = log_](std::exception_ptr e) {
    if (e && log) log("warn", "shift", "No se pudo registrar en el resumen del turno");
  });
}

Task<ShiftSnapshot> ShiftJournal::load() {
  auto task = db_.loadShift();
  Json stored = co_await std::move(task);
  ShiftSnapshot out;
  const Json& shift = stored["shift"];
  // Without a shift object, open stays false and startedAt empty, but entries and the last opening
  // float are still read.
  if (shift.is_object()) {
    out.open = true;
    out.startedAt = textField(shift, "startedAt");
    out.openingFloat = wholeOrNone(shift, "openingFloat");
  }
  for (const auto& e : listField(stored, "entries")) out.entries.push_back(pos::ShiftEntry::fromJson(e));
  out.lastOpeningFloat = wholeOrNone(stored, "lastOpeningFloat");
  co_return out;
}

Task<void> ShiftJournal::setOpeningFloat(std::optional<std::int64_t> amount) {
  // No amount is written as an explicit null, whereas end() leaves absent fields out.
  auto task = db_.updateShift(Json{{"openingFloat", amount ? Json(*amount) : Json(nullptr)}});
  co_await std::move(task);
}

Task<void> ShiftJournal::end(std::optional<std::int64_t> openingFloat, std::optional<std::int64_t> counted) {
  Json fields = Json::object();
  if (openingFloat) fields["openingFloat"] = *openingFloat;
  if (counted) fields["countedCash"] = *counted;
  auto task = db_.endShift(std::move(fields));
  co_await std::move(task);
}

}  // namespace tallix::offline
