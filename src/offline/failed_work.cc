/*
 * Holds the counts and failed lists the sale screen shows, and carries out sync, retry and
 * discard. The view is not edited in place: refreshState replaces its contents from the store
 * after such a step. The working state sits in a shared block that the coroutines hold, which lets
 * a step finish after the owning object is destroyed. Discarding returns the entry's goods to
 * stock first and deletes the entry afterwards.
 */
#include "offline/failed_work.h"

#include "domain/stock_arithmetic.h"
#include "runtime/clock.h"

namespace tallix::offline {

namespace {

const Json* findById(const std::vector<Json>& list, const char* key, const std::string& id) {
  for (const auto& r : list)
    if (r.is_object() && r.value(key, "") == id) return &r;
  return nullptr;
}

size_t itemCount(const Json& items) { return items.is_array() ? items.size() : 0; }

}  // namespace

std::string failedBannerText(int failedCount) {
  return std::to_string(failedCount) +
         " operación(es) no pudieron subir a Tallix. Siguen guardadas en este computador.";
}

std::string failedEntryTitle(const Json& record, bool isAction, const std::string& formattedCreatedAt) {
  size_t n = 0;
  // An action keeps its items inside payload, a sale at the top level; anything but an array
  // counts as 0 items.
  if (isAction) {
    if (record.contains("payload") && record["payload"].is_object()) n = itemCount(record["payload"].value("items", Json()));
  } else {
    n = itemCount(record.value("items", Json()));
  }
  return std::string(isAction ? "Consumo propio · " : "Venta · ") + formattedCreatedAt + " · " + std::to_string(n) +
         " ítem(s)";
}

FailedWork::FailedWork(FailedWorkDeps deps) : st_(std::make_shared<State>(State{std::move(deps), {}})) {}

Task<void> FailedWork::refresh() { return refreshState(st_); }

Task<void> FailedWork::refreshState(std::shared_ptr<State> st) {
  auto& s = st->deps.store;
  // All four reads finish before the view is touched, so a read that throws leaves the previous
  // counts and lists whole.
  auto [counts, lists] = co_await runBoth(runBoth(s.countPendingSales(), s.countPendingActions()),
                                          runBoth(s.listFailedSales(), s.listFailedActions()));
  st->view.pendingCount = static_cast<int>(counts.first + counts.second);
  st->view.failedSales = std::move(lists.first);
  st->view.failedActions = std::move(lists.second);
}

Task<void> FailedWork::syncFromSaleScreen() { return syncState(st_); }

// Static, like every step here that follows a suspension: the screen that owns
// this object may be gone by then, its shared state is not.
Task<void> FailedWork::syncState(std::shared_ptr<State> st) {
  if (!st->deps.systemOnline()) co_return;
  SyncPassResult sales, actions;
  bool passFailed = false;
  try {
    std::tie(sales, actions) =
        co_await runBoth(st->deps.sales.syncPendingSales(), st->deps.actions.syncPendingActions());
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the outcome is carried out in a flag.
    passFailed = true;
  }
  if (passFailed) {
    // A failed pass leaves its work queued; the counts still show the truth.
    co_await refreshState(st);
    co_return;
  }
  if (!sales.hadPending && !actions.hadPending) co_return;
  co_await refreshState(st);
  if (sales.synced + actions.synced > 0 && st->deps.reloadCatalog) co_await st->deps.reloadCatalog();
  if (sales.failed + actions.failed > 0) co_await refreshState(st);
}

Task<void> FailedWork::retrySale(std::string clientSaleId) {
  auto st = st_;
  // Taken before the first suspension: after it this object may be gone, and only the locals may
  // be used until owner is checked.
  auto owner = weak_.ref();
  co_await st->deps.store.requeueFailedSale(std::move(clientSaleId));
  // The requeue stands even if the screen has closed; only the refresh and the sync are dropped.
  if (!owner) co_return;
  co_await refreshState(st);
  if (!owner) co_return;
  co_await syncState(st);
}

Task<void> FailedWork::retryAction(std::string id) {
  auto st = st_;
  auto owner = weak_.ref();
  co_await st->deps.store.requeueFailedAction(std::move(id));
  if (!owner) co_return;
  co_await refreshState(st);
  if (!owner) co_return;
  co_await syncState(st);
}

// Filters the items, adds the rest to the stored catalog and to the screen's list, then saves that
// list. Without serverFigureAt or a readable createdAt nothing is filtered and every item is given
// back.
Task<std::vector<pos::CatalogProduct>> FailedWork::giveBack(std::shared_ptr<State> st, Json items,
                                                            std::string createdAt, ServerFigureAt serverFigureAt,
                                                            std::string branchId,
                                                            std::vector<pos::CatalogProduct> products,
                                                            Json categories) {
  std::int64_t madeAt = 0;
  if (serverFigureAt && items.is_array() && parseIsoUtc(createdAt, madeAt)) {
    Json still = Json::array();
    // For an entry made at 1000, a figure stamped 0 or 1000 still holds its deduction and gets the
    // item back; one stamped 1001 does not.
    for (const auto& item : items)
      if (serverFigureAt(pos::StockLevel::fromJson(item).productId) <= madeAt)
        still.push_back(item);
    items = std::move(still);
  }
  // When every item was filtered out, neither the store nor the list is written.
  if (items.is_array() && items.empty()) co_return products;
  co_await st->deps.store.addBackCatalogStock(branchId, items);
  products = pos::addBackStock(std::move(products), pos::stockLevelsFromJson(items));
  co_await st->deps.store.saveBranchCatalog(branchId, pos::productsToJson(products), std::move(categories));
  co_return products;
}

Task<std::vector<pos::CatalogProduct>> FailedWork::discardSale(std::string clientSaleId, std::string branchId,
                                                               std::vector<pos::CatalogProduct> products,
                                                               Json categories, ServerFigureAt serverFigureAt) {
  auto st = st_;
  // sale points into the view, which a refresh may replace during a suspension, so items and
  // createdAt are copied out before giveBack is awaited. An id that is not listed gives nothing
  // back but is still deleted.
  if (const Json* sale = findById(st->view.failedSales, "clientSaleId", clientSaleId)) {
    Json items = sale->value("items", Json::array());
    products = co_await giveBack(st, std::move(items), sale->value("createdAt", ""), std::move(serverFigureAt), branchId,
                                 std::move(products), std::move(categories));
  }
  // Comes last, so an entry whose goods could not be given back stays in the store.
  co_await st->deps.store.deleteFailedSale(clientSaleId);
  co_await refreshState(st);
  co_return products;
}

Task<std::vector<pos::CatalogProduct>> FailedWork::discardAction(std::string id, std::string branchId,
                                                                 std::vector<pos::CatalogProduct> products,
                                                                 Json categories, ServerFigureAt serverFigureAt) {
  auto st = st_;
  const Json* action = findById(st->view.failedActions, "id", id);
  // Only consumption actions give goods back; other kinds are just deleted and the list is
  // returned unchanged.
  if (action && action->value("kind", "") == "consumption" && action->contains("payload")) {
    Json items = (*action)["payload"].value("items", Json::array());
    products = co_await giveBack(st, std::move(items), action->value("createdAt", ""), std::move(serverFigureAt),
                                 branchId, std::move(products), std::move(categories));
  }
  co_await st->deps.store.deleteFailedAction(id);
  co_await refreshState(st);
  co_return products;
}

}  // namespace tallix::offline
