#pragma once
// The local database "tallix-desktop-offline": the branch catalog as last
// seen, the sale and stock-action outboxes, the per-branch provisional ticket
// counter, the session copy, the sale in progress and the last receipt.
// SQLite in WAL mode with synchronous=FULL, so a queued sale survives a power
// cut. Records are JSON; every operation runs on the database worker and is
// its own transaction; a failure leaves the records as they were.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async.h"
#include "runtime/json.h"

namespace tallix::offline {

inline constexpr const char* kOfflineDbFileName = "tallix-desktop-offline.db";
inline constexpr int kOfflineDbVersion = 4;
inline constexpr std::int64_t kProvisionalTicketBase = 9000000;

// What an operation fails with when the store does.
struct OfflineDbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class OfflineDb {
 public:
  // An empty path keeps the database in memory (tests). Nothing is opened
  // until the first operation, which creates or upgrades the file.
  OfflineDb(std::filesystem::path file, boost::asio::any_io_executor dbWorker);
  ~OfflineDb();
  OfflineDb(const OfflineDb&) = delete;
  OfflineDb& operator=(const OfflineDb&) = delete;

  // ---- sale outbox ("pending-sales", "failed-sales", "offline-tickets")
  // Queues the sale payload, hands out the branch's next provisional number
  // (9000000 + n) and lowers the cached stock of the sold items
  // ({productId, quantity} list), all in one transaction.
  // A sale's line of the shift journal (an object), when given, is written in
  // the same transaction, with the provisional number.
  Task<std::int64_t> enqueueOfflineSale(Json sale, Json items, Json shiftEntry = nullptr);
  Task<std::vector<Json>> listPendingSales();
  Task<std::int64_t> countPendingSales();
  Task<void> removePendingSale(std::string clientSaleId);
  Task<void> markSaleFailed(std::string clientSaleId, std::string error);
  Task<std::vector<Json>> listFailedSales();
  Task<std::int64_t> countFailedSales();
  Task<void> requeueFailedSale(std::string clientSaleId);
  Task<void> deleteFailedSale(std::string clientSaleId);

  // ---- stock-action outbox ("pending-actions", "failed-actions")
  Task<void> queueStockAction(Json action);
  Task<std::vector<Json>> listPendingActions();
  Task<std::int64_t> countPendingActions();
  Task<void> removePendingAction(std::string id);
  Task<void> markActionFailed(std::string id, std::string error);
  Task<std::vector<Json>> listFailedActions();
  Task<std::int64_t> countFailedActions();
  Task<void> requeueFailedAction(std::string id);
  Task<void> deleteFailedAction(std::string id);

  // ---- branch catalog ("branch-catalog")
  // Replaces the branch's record: {branchId, products, categories, syncedAt}.
  // Only the product rows that differ are written, in one short transaction;
  // the comparison runs in slices so queued sales go first. When many rows
  // differ, the new rows are written aside in short transactions and then
  // replace the old ones at once: a sale queued meanwhile waits for one of
  // them, and a save cut off midway leaves the previous record whole.
  Task<void> saveBranchCatalog(std::string branchId, Json products, Json categories);
  Task<std::optional<Json>> loadBranchCatalog(std::string branchId);
  // The same record without holding it whole: each product goes to `take`
  // on the database worker, in slices so queued sales go in between; the
  // answer is the rest of the record ({branchId, categories, syncedAt}),
  // none without a cached catalog. `begin` comes first with the number of
  // rows; when they change while they are read, `begin` comes again and they
  // are read again from the first.
  Task<std::optional<Json>> readBranchCatalog(std::string branchId, std::function<void(size_t rows)> begin,
                                              std::function<void(Json product)> take);
  // The first product of the record whose "barcode" is `code`, read by key:
  // what reading the whole record would find; none without a cached catalog.
  Task<std::optional<Json>> findCatalogProduct(std::string branchId, std::string code);
  // Adds the quantities back to the products with those ids; nothing without a cached catalog.
  Task<void> addBackCatalogStock(std::string branchId, Json items);
  // Replaces the given products (matched by id) in the branch's record and
  // stamps syncedAt; the other products are not rewritten. Products not in the
  // record are ignored; nothing happens without a cached catalog. For stock
  // changes of a few products in a large catalog.
  Task<void> saveCatalogProducts(std::string branchId, Json changedProducts);
  // The same, but a product not in the record is added after the others
  // (a product the server looked up by code).
  Task<void> putCatalogProducts(std::string branchId, Json products);

  // ---- session copy ("session", record "current")
  Task<void> saveSessionRecord(Json fields);
  // Without `key` and `updatedAt`.
  Task<std::optional<Json>> loadSessionRecord();

  // ---- sale in progress ("pos-draft") and last receipt ("last-ticket")
  Task<void> saveDraft(Json draft);
  Task<std::optional<Json>> loadDraft(std::string branchId);
  Task<void> deleteDraft(std::string branchId);
  Task<void> saveLastTicket(std::string branchId, Json ticket);
  Task<std::optional<Json>> loadLastTicket(std::string branchId);

  // ---- shift journal ("shifts", "shift-journal"): what this PC did with
  // money since a cashier signed in, until "Cerrar turno" completes. At most
  // one shift is open. Nothing here goes to the server.
  // The open shift, kept when it is this login's; otherwise the open one is
  // closed and a new one starts. Shifts closed and entries made before
  // `keepSince` (time text) are deleted.
  Task<Json> beginShift(std::string loginId, std::string keepSince);
  // Adds an entry (with its `key`) to the open shift, starting one when none
  // is; an entry whose key is there already stays as it was.
  Task<void> recordShiftEntry(Json entry);
  // {shift: the open shift or null, entries: its entries in the order made,
  //  lastOpeningFloat: the float of the latest closed shift that has one, or null}.
  Task<Json> loadShift();
  // Merges the fields into the open shift; nothing when none is open.
  Task<void> updateShift(Json fields);
  // Merges the fields into the open shift and closes it now.
  Task<void> endShift(Json fields);

  // Drops and recreates every store (undelivered work included); the
  // preferences and the log are elsewhere and stay, and so does the shift
  // journal: the cash it counts is still in the drawer.
  Task<void> clearLocalDatabase();

  // What a commit on the connection that queues sales waits for, as that
  // connection reports it ("wal" and 2, FULL, for a file).
  struct Durability {
    std::string journalMode;
    int synchronous = 0;  // 0 OFF, 1 NORMAL, 2 FULL, 3 EXTRA
  };
  Task<Durability> durability();

  struct Impl;
  struct CatalogOrder;

 private:
  Task<void> writeCatalogProducts(std::string branchId, Json products, bool append);
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<CatalogOrder> order_;
  boost::asio::any_io_executor worker_;
};

}  // namespace tallix::offline
