/*
 * Tries to empty the local queue and reports whether closing leaves work behind. Each attempt
 * counts the queue, stops at once when offline, held up by failed entries or finished, and
 * otherwise runs both sync passes under a time limit and counts again. Every refusal carries the
 * counts and a message, and allows closing anyway.
 */
#include "offline/flush_before_close.h"

namespace tallix::offline {

namespace {

struct Counts {
  int pending = 0;
  int failed = 0;
};

// Four counts merge into two: 2 sales and 1 action pending give pending 3.
Task<Counts> readCounts(SyncStore& s) {
  auto [pending, failed] = co_await runBoth(runBoth(s.countPendingSales(), s.countPendingActions()),
                                            runBoth(s.countFailedSales(), s.countFailedActions()));
  co_return Counts{static_cast<int>(pending.first + pending.second), static_cast<int>(failed.first + failed.second)};
}

FlushResult okResult(int synced) {
  FlushResult r;
  r.ok = true;
  r.syncedCount = synced;
  return r;
}

FlushResult blocked(const std::string& reason, Counts c) {
  FlushResult r;
  r.reason = reason;
  r.pendingCount = c.pending;
  r.failedCount = c.failed;
  r.allowCloseAnyway = true;
  // Offline, both kinds are shown as one sum: 2 pending and 1 failed read as 3.
  if (reason == "offline") {
    r.message = "Sin internet. Hay " + std::to_string(c.pending + c.failed) +
                " operación(es) guardadas en este PC. Podés cerrar la app: se subirán a Tallix cuando vuelva la "
                "conexión.";
  } else if (reason == "failed") {
    r.message = "Hay " + std::to_string(c.failed) +
                " operación(es) con error de sincronización. Siguen en este PC. Podés revisarlas o cerrar la app "
                "igual.";
  } else {
    r.message = "Quedan " + std::to_string(c.pending) +
                " operación(es) en este PC. No hace falta esperar: están guardadas y se subirán al volver a abrir con "
                "internet.";
  }
  return r;
}

// Joins the passes into one task so that a single limit covers both.
Task<std::pair<SyncPassResult, SyncPassResult>> bothPasses(SaleOutbox& sales, StockActionOutbox& actions) {
  co_return co_await runBoth(sales.syncPendingSales(), actions.syncPendingActions());
}

}  // namespace

Json FlushResult::toJson() const {
  if (ok) return Json{{"ok", true}, {"syncedCount", syncedCount}};
  return Json{{"ok", false},           {"reason", reason},
              {"pendingCount", pendingCount}, {"failedCount", failedCount},
              {"allowCloseAnyway", allowCloseAnyway}, {"message", message}};
}

Task<FlushResult> flushBeforeClose(FlushDeps deps, int attempts, Clock::duration attemptLimit) {
  Counts last;
  int synced = 0;
  try {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      last = co_await readCounts(deps.store);
      if (!deps.systemOnline()) {
        if (last.pending == 0 && last.failed == 0) co_return okResult(synced);
        co_return blocked("offline", last);
      }
      // Failed entries are looked at before pending ones: with 1 failed and 4 queued, no pass is
      // started.
      if (last.failed > 0) co_return blocked("failed", last);
      if (last.pending == 0) co_return okResult(synced);

      // On time-out the passes go on by themselves.
      auto passes = co_await raceTimeout(bothPasses(deps.sales, deps.actions), attemptLimit);
      if (!passes) {
        // Counted again because the passes may have delivered part of the queue before the limit.
        last = co_await readCounts(deps.store);
        co_return blocked("pending", last);
      }
      // Adds up over the attempts: 3 delivered, then 2, reports 5.
      synced += passes->first.synced + passes->second.synced;
      last = co_await readCounts(deps.store);
      if (last.failed > 0) co_return blocked("failed", last);
      if (last.pending == 0) co_return okResult(synced);
    }
  } catch (...) {
    // A store failure must not leave the shift-close dialog waiting.
  }
  // Reached when the attempts run out or a step threw; last holds the latest counts read, or zeros
  // if the first read failed.
  co_return blocked("pending", last);
}

}  // namespace tallix::offline
