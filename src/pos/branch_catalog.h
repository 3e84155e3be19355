#pragma once
// The catalog of the open branch: loaded from the server with the local copy
// as fallback, searched through a precomputed index, and looked up by code.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/catalog_api.h"
#include "pos/catalog_search.h"
#include "domain/product_record.h"
#include "runtime/async.h"
#include "runtime/weak_ref.h"

namespace tallix::core {
class DiagnosticLog;
}
namespace tallix::offline {
class OfflineDb;
}

namespace tallix::pos {

// Where the branch's local copy lives (the offline database's "branch-catalog").
struct CatalogStore {
  std::function<Task<void>(std::string branchId, Json products, Json categories)> save;
  std::function<Task<std::optional<Json>>(std::string branchId)> load;
  // Replaces the given products in the copy (by id), adding those it lacks.
  std::function<Task<void>(std::string branchId, Json products)> put;
  // The copy product by product (see OfflineDb::readBranchCatalog); may be
  // empty, then `load` reads it whole.
  std::function<Task<std::optional<Json>>(std::string branchId, std::function<void(size_t rows)> begin,
                                          std::function<void(Json product)> take)>
      read{};
  // The copy's first product with that code, read by key (see
  // OfflineDb::findCatalogProduct); may be empty.
  std::function<Task<std::optional<Json>>(std::string branchId, std::string code)> find{};
};
CatalogStore catalogStoreOf(offline::OfflineDb& db);

class BranchCatalog {
 public:
  struct Deps {
    ApiGet api;
    CatalogStore store;
    core::DiagnosticLog& log;
    std::function<bool()> isOnline;  // the system's online report
  };
  BranchCatalog(asio::any_io_executor ex, Deps deps);
  ~BranchCatalog();
  BranchCatalog(const BranchCatalog&) = delete;
  BranchCatalog& operator=(const BranchCatalog&) = delete;

  // True when a catalog is on screen afterwards (the server's or the local copy).
  Task<bool> loadCatalog(std::string branchId);

  // What the screen does with a scanned or typed code: add `product` to the
  // cart, or show `message` ("Código no encontrado: " + code) for 3000 ms.
  struct ScanOutcome {
    std::optional<CatalogProduct> product;
    std::optional<std::string> message;
  };
  Task<ScanOutcome> resolveScannedCode(std::string code);

  const std::string& branchId() const { return branchId_; }
  const std::vector<CatalogProduct>& products() const { return products_; }
  const std::vector<Category>& categories() const { return categories_; }
  bool fromCache() const { return fromCache_; }
  bool loaded() const { return loaded_; }

  // Shows the branch's local copy at once, before the server answers.
  void showCopy(std::string branchId, std::vector<CatalogProduct> products, std::vector<Category> categories);
  // Reads the branch's local copy and shows it, unless the server's catalog
  // came first; the core thread stays free meanwhile (the index is built on
  // a thread of its own), and a code scanned meanwhile is read from the copy
  // by key (or, without that, looked up once the copy is in). True when the
  // copy is on screen afterwards.
  Task<bool> loadCopy(std::string branchId);

  // Takes a new product list (stock changes) and, when asked, writes the
  // products that changed to the local copy without waiting for it.
  void setProducts(std::vector<CatalogProduct> products, bool writeCopy = true);
  void writeCopy();

  // When the shown stock figure of a product last came from the server (epoch
  // ms), 0 when it came from the local copy: a local deduction made before
  // that time is no longer in it.
  std::int64_t serverFigureAt(const std::string& productId) const;
  // Live stock: these products now show the server's figures.
  void serverFiguresNow(const std::vector<std::string>& productIds);

  // Heap bytes of the search index, for the benchmarks.
  size_t indexBytes() const { return index_.memoryBytes(); }

  // Indexes into products(), ranked.
  std::vector<size_t> search(std::string_view query, const std::optional<std::string>& categoryId) const {
    return index_.search(query, categoryId);
  }
  // How many match, and the ranked rows [offset, offset + limit) only.
  CatalogSearchIndex::Page searchPage(std::string_view query, const std::optional<std::string>& categoryId,
                                      size_t offset, size_t limit) const {
    return index_.searchPage(query, categoryId, offset, limit);
  }

 private:
  void writeProducts(Json products);
  Task<std::optional<CatalogSearchIndex>> buildIndex(std::shared_ptr<const std::vector<CatalogProduct>> products);
  // The catalog's own thread (the index is built there), made on first use.
  Worker& worker();
  // Gives the memory a big job left behind back to the system, on that thread.
  void releaseFreedMemoryAside();

  asio::any_io_executor ex_;
  Deps deps_;
  std::string branchId_;
  std::vector<CatalogProduct> products_;
  std::vector<Category> categories_;
  CatalogSearchIndex index_;
  bool fromCache_ = false;
  bool loaded_ = false;
  std::int64_t serverListAt_ = 0;                           // the whole list
  std::unordered_map<std::string, std::int64_t> serverAt_;  // single products since
  // Set while loadCopy() runs, for the branch copyBranch_.
  std::shared_ptr<Event> copyLoading_;
  std::string copyBranch_;
  std::unique_ptr<Worker> indexWorker_;  // see worker()
  WeakRefFactory<BranchCatalog> weak_{this};
};

}  // namespace tallix::pos
