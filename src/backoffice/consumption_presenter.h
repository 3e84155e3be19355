#pragma once
// The own-consumption screen ("Consumo"), topic "consumption": one product
// leaves the branch's stock without a sale, as a stock action of kind
// "consumption" through the stock-action outbox (delivered online, queued
// otherwise); the local stock drops at once either way. The view turns a
// scanner's burst into "scanned"; what a code finds is decided here.
//
//   {"search", "focusRev", "error", "success", "results": [{"id", "name", "stock", "selected"}],
//    "form": null | {"name", "quantity", "max", "reason", "submitLabel", "saving"}}
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/presenter.h"
#include "services/api_client.h"
#include "services/desktop_session.h"
#include "services/diagnostic_log.h"
#include "offline/offline_db.h"
#include "offline/stock_action_outbox.h"
#include "services/catalog_api.h"
#include "domain/product_record.h"

namespace tallix::backoffice {

inline constexpr auto kConsumptionSearchWait = std::chrono::milliseconds(200);
inline constexpr auto kConsumptionBannerTime = std::chrono::milliseconds(3000);
inline constexpr size_t kConsumptionResults = 30;
inline constexpr size_t kConsumptionReasonMax = 200;

struct ConsumptionPresenterDeps {
  bridge::Bridge& bridge;
  asio::any_io_executor executor;
  core::DesktopSession session;
  core::ApiCall api;
  // The branch's cached catalog: read when the screen is made and whenever it
  // is shown again (the sale screen keeps it current), stock written back.
  offline::OfflineDb& db;
  offline::StockActionOutbox& actions;
  std::function<bool()> systemOnline;
  core::DiagnosticLog& log;
};

struct ConsumptionState {
  std::vector<pos::CatalogProduct> products;  // the screen's list
  std::vector<pos::Category> categories;
  std::string search;
  std::vector<pos::CatalogProduct> results;  // at most 30
  std::optional<pos::CatalogProduct> selected;
  std::string quantity = "1";
  std::string reason;
  bool saving = false;
  std::string error;
  std::string success;
};

class ConsumptionPresenter : public bridge::Presenter<ConsumptionState> {
 public:
  explicit ConsumptionPresenter(ConsumptionPresenterDeps deps);

  void setActive(bool active);
  // A branch switch: the new branch's cached catalog, an empty form.
  void setSession(core::DesktopSession session);
  // Searches 200 ms after the last change; an empty text empties the results at once.
  void setSearch(std::string text);
  // Enter in the search field.
  Task<void> searchEnter(std::string text);
  // A scanner's code (the view's burst ending in Enter).
  Task<void> scanned(std::string code);
  void select(const std::string& productId);
  void setQuantity(std::string typed);
  void setReason(const std::string& typed);
  // "Registrar consumo".
  Task<void> submit();

  Json view() const override;
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  Task<void> loadCopy();
  Task<void> searchAfterWait(std::uint64_t generation);
  Task<void> lookUpCode(std::string code);
  void choose(const pos::CatalogProduct& product);
  void clearForm();
  pos::ApiGet apiGet() const;

  ConsumptionPresenterDeps deps_;
  std::uint64_t searchGeneration_ = 0;
  std::uint64_t listGeneration_ = 0;
  std::uint64_t successGeneration_ = 0;
  int focusRev_ = 0;
};

}  // namespace tallix::backoffice
