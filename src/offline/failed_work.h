#pragma once
// The sale screen's side of sync: its pending count, the failed sales and
// stock actions shown in the banner and panel, retry and discard, and the
// screen's own sync. The screen owns one per branch.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "offline/sync_ports.h"
#include "domain/product_record.h"
#include "runtime/async.h"
#include "runtime/weak_ref.h"
#include "runtime/json.h"

namespace tallix::offline {

struct FailedWorkView {
  int pendingCount = 0;
  std::vector<Json> failedSales;    // FailedSale records, ascending clientSaleId
  std::vector<Json> failedActions;  // FailedStockAction records, ascending id
  int failedCount() const { return static_cast<int>(failedSales.size() + failedActions.size()); }
};

// "<n> operación(es) no pudieron subir a Tallix. Siguen guardadas en este computador."
std::string failedBannerText(int failedCount);
// "Consumo propio · <when> · <n> ítem(s)" / "Venta · <when> · <n> ítem(s)"; the
// screen formats the creation time in the machine's zone.
std::string failedEntryTitle(const Json& record, bool isAction, const std::string& formattedCreatedAt);

struct FailedWorkDeps {
  SyncStore& store;
  SaleOutbox& sales;
  StockActionOutbox& actions;
  std::function<bool()> systemOnline;
  // The sale screen's catalog reload from the server, after work was delivered.
  std::function<Task<void>()> reloadCatalog;
};

class FailedWork {
 public:
  explicit FailedWork(FailedWorkDeps deps);
  FailedWork(const FailedWork&) = delete;
  FailedWork& operator=(const FailedWork&) = delete;

  const FailedWorkView& view() const { return st_->view; }
  // Reads the pending count and both failed lists.
  Task<void> refresh();

  // Both passes; refreshes and reloads as the results call for.
  Task<void> syncFromSaleScreen();

  // "Reintentar": back to the queue, fresh counts, then the screen's sync.
  Task<void> retrySale(std::string clientSaleId);
  Task<void> retryAction(std::string id);

  // When a product's shown figure last came from the server (epoch ms, 0 for
  // the local copy's figure); empty: every figure is the copy's.
  using ServerFigureAt = std::function<std::int64_t(const std::string& productId)>;

  // "Descartar" / "Descartar y restaurar stock": a listed entry gives its
  // goods back to the cached catalog and to the screen's list (saved with the
  // screen's categories), then it is deleted. Only where the figure still
  // holds the entry's deduction: a figure the server gave after the entry was
  // made never had it (the server never registered the entry). Answers the
  // screen's new list.
  Task<std::vector<pos::CatalogProduct>> discardSale(std::string clientSaleId, std::string branchId,
                                                     std::vector<pos::CatalogProduct> products, Json categories,
                                                     ServerFigureAt serverFigureAt = nullptr);
  Task<std::vector<pos::CatalogProduct>> discardAction(std::string id, std::string branchId,
                                                       std::vector<pos::CatalogProduct> products, Json categories,
                                                       ServerFigureAt serverFigureAt = nullptr);

 private:
  struct State {
    FailedWorkDeps deps;
    FailedWorkView view;
  };
  static Task<void> refreshState(std::shared_ptr<State> st);
  static Task<void> syncState(std::shared_ptr<State> st);
  static Task<std::vector<pos::CatalogProduct>> giveBack(std::shared_ptr<State> st, Json items, std::string createdAt,
                                                         ServerFigureAt serverFigureAt, std::string branchId,
                                                         std::vector<pos::CatalogProduct> products, Json categories);
  std::shared_ptr<State> st_;
  // A retry stops at its next step once the screen that owns this is gone.
  WeakRefFactory<FailedWork> weak_{this};
};

}  // namespace tallix::offline
