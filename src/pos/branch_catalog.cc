#include "pos/branch_catalog.h"

#include "domain/product_reader.h"
#include "platform/large_memory.h"
#include "services/api_error.h"
#include "services/diagnostic_log.h"
#include "offline/offline_db.h"
#include "runtime/clock.h"

namespace tallix::pos {

namespace {

std::string messageOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "error desconocido";
  }
}

// A product list that is not a list would otherwise replace the catalog (and
// its local copy) with nothing; it is treated as a failed request instead.
Task<std::vector<CatalogProduct>> fetchProductList(ApiGet api, std::string branchId) {
  auto request = api("/api/products?branchId=" + encodeUriComponent(branchId));
  auto body = co_await std::move(request);
  if (!body || !body->is_array()) throw std::runtime_error("Respuesta inesperada del servidor");
  co_return productsFromJson(*body);
}

Task<std::vector<Category>> fetchCategoryList(ApiGet api) {
  auto request = api("/api/categories");
  auto body = co_await std::move(request);
  if (!body || !body->is_array()) throw std::runtime_error("Respuesta inesperada del servidor");
  co_return categoriesFromJson(*body);
}

}  // namespace

CatalogStore catalogStoreOf(offline::OfflineDb& db) {
  return CatalogStore{
      [&db](std::string branchId, Json products, Json categories) -> Task<void> {
        auto task = db.saveBranchCatalog(std::move(branchId), std::move(products), std::move(categories));
        co_await std::move(task);
      },
      [&db](std::string branchId) -> Task<std::optional<Json>> {
        auto task = db.loadBranchCatalog(std::move(branchId));
        co_return co_await std::move(task);
      },
      [&db](std::string branchId, Json products) -> Task<void> {
        auto task = db.putCatalogProducts(std::move(branchId), std::move(products));
        co_await std::move(task);
      },
      [&db](std::string branchId, std::function<void(size_t)> begin,
            std::function<void(Json)> take) -> Task<std::optional<Json>> {
        auto task = db.readBranchCatalog(std::move(branchId), std::move(begin), std::move(take));
        co_return co_await std::move(task);
      },
      [&db](std::string branchId, std::string code) -> Task<std::optional<Json>> {
        auto task = db.findCatalogProduct(std::move(branchId), std::move(code));
        co_return co_await std::move(task);
      },
  };
}

BranchCatalog::BranchCatalog(asio::any_io_executor ex, Deps deps) : ex_(std::move(ex)), deps_(std::move(deps)) {}

BranchCatalog::~BranchCatalog() = default;

Task<bool> BranchCatalog::loadCatalog(std::string branchId) {
  auto alive = weak_.ref();
  // Both requests go out together; the categories land in a shared box.
  struct Box {
    explicit Box(asio::any_io_executor ex) : done(ex) {}
    std::optional<std::vector<Category>> value;
    std::exception_ptr error;
    Event done;
  };
  auto box = std::make_shared<Box>(ex_);
  asio::co_spawn(
      ex_,
      [box, api = deps_.api]() -> Task<void> {
        try {
          auto task = fetchCategoryList(api);
          box->value = co_await std::move(task);
        } catch (...) {
          box->error = std::current_exception();
        }
        box->done.set();
      },
      asio::detached);

  std::exception_ptr failure;
  std::vector<CatalogProduct> products;
  try {
    auto task = fetchProductList(deps_.api, branchId);
    products = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    co_await box->done.wait();
    failure = box->error;
  }
  if (!alive) co_return false;

  if (!failure) {
    branchId_ = branchId;
    products_ = std::move(products);
    categories_ = std::move(*box->value);
    index_.rebuild(products_);
    fromCache_ = false;
    loaded_ = true;
    serverListAt_ = Clock::wallNowMs();
    serverAt_.clear();
    auto save = deps_.store.save;
    auto& log = deps_.log;
    asio::co_spawn(
        ex_,
        [this, alive, save, &log, branchId, p = productsToJson(products_), c = categoriesToJson(categories_)]() mutable -> Task<void> {
          try {
            auto task = save(branchId, std::move(p), std::move(c));
            co_await std::move(task);
          } catch (const std::exception& e) {
            log.logEvent("warn", "pos", std::string("No se pudo cachear catálogo: ") + e.what());
          }
          // The answer, the records written and the save's own work are gone.
          if (alive) releaseFreedMemoryAside();
        },
        asio::detached);
    co_return true;
  }

  deps_.log.logEvent("warn", "pos", "Catálogo remoto falló: " + messageOf(failure));
  if (copyLoading_ && !copyLoading_->isSet()) {
    // The copy is on its way already.
    auto loading = copyLoading_;
    co_await loading->wait();
    if (!alive) co_return false;
    if (loaded_ && fromCache_ && branchId_ == branchId) co_return true;
  }
  auto task = loadCopy(branchId);
  co_return co_await std::move(task);
}

Worker& BranchCatalog::worker() {
  if (!indexWorker_) indexWorker_ = std::make_unique<Worker>("catalog-index");
  return *indexWorker_;
}

void BranchCatalog::releaseFreedMemoryAside() {
  // Off the core thread: after a million products the trim takes some 200 ms.
  // The core loop still counts it as work until it is done.
  asio::co_spawn(ex_, offload(worker().executor(), [] { platform::releaseFreedMemory(); }), asio::detached);
}

Task<std::optional<CatalogSearchIndex>> BranchCatalog::buildIndex(
    std::shared_ptr<const std::vector<CatalogProduct>> products) {
  auto alive = weak_.ref();
  auto task = offload(worker().executor(), [products] { return CatalogSearchIndex(*products); });
  auto index = co_await std::move(task);
  if (!alive) co_return std::nullopt;
  co_return index;
}

Task<bool> BranchCatalog::loadCopy(std::string branchId) {
  auto alive = weak_.ref();
  auto done = std::make_shared<Event>(ex_);
  copyLoading_ = done;
  copyBranch_ = branchId;
  // Whatever happens below, a scan waiting for the copy goes on.
  struct Release {
    std::shared_ptr<Event> done;
    ~Release() { done->set(); }
  } release{done};

  auto products = std::make_shared<std::vector<CatalogProduct>>();
  auto reader = std::make_shared<ProductReader>();
  std::optional<Json> rest;
  try {
    if (deps_.store.read) {
      // Filled on the database worker, read here only once the answer is in.
      auto task = deps_.store.read(
          branchId,
          [products](size_t rows) {
            products->clear();
            products->reserve(rows);
          },
          [products, reader](Json p) {
            if (p.is_object()) products->push_back(reader->read(p));
          });
      rest = co_await std::move(task);
    } else {
      auto task = deps_.store.load(branchId);
      rest = co_await std::move(task);
      if (rest && rest->is_object()) *products = productsFromJson(rest->value("products", Json::array()));
    }
  } catch (...) {
    rest.reset();
  }
  if (!alive || !rest || !rest->is_object()) co_return false;
  auto build = buildIndex(products);
  auto index = co_await std::move(build);
  if (!index) co_return false;
  // The server's catalog came first: it stays.
  if (loaded_ && !fromCache_ && branchId_ == branchId) co_return false;
  branchId_ = std::move(branchId);
  products_ = std::move(*products);
  categories_ = categoriesFromJson(rest->value("categories", Json::array()));
  index_ = std::move(*index);
  fromCache_ = true;
  loaded_ = true;
  serverListAt_ = 0;
  serverAt_.clear();
  rest.reset();
  releaseFreedMemoryAside();  // what reading the copy and indexing it used
  co_return true;
}

Task<BranchCatalog::ScanOutcome> BranchCatalog::resolveScannedCode(std::string code) {
  if (auto i = findByBarcodeIndex(products_, code)) co_return ScanOutcome{products_[*i], std::nullopt};
  if (copyLoading_ && !copyLoading_->isSet()) {
    // The local copy is still coming in: the code may be in it.
    auto alive = weak_.ref();
    const bool serverFirst = loaded_ && !fromCache_ && branchId_ == copyBranch_;
    const std::string trimmed = trimText(code);
    if (deps_.store.find && !serverFirst && !trimmed.empty()) {
      // Read by key, so the cashier need not wait for the whole copy. Online,
      // a miss waits for it, as the lookup on the server adds to that list.
      std::optional<Json> row;
      bool read = false;
      try {
        auto task = deps_.store.find(copyBranch_, trimmed);
        row = co_await std::move(task);
        read = true;
      } catch (...) {
      }
      if (!alive) co_return ScanOutcome{};
      if (row && row->is_object()) co_return ScanOutcome{CatalogProduct::fromJson(*row), std::nullopt};
      if (read && !(deps_.isOnline && deps_.isOnline())) co_return ScanOutcome{std::nullopt, "Código no encontrado: " + code};
    }
    auto loading = copyLoading_;
    co_await loading->wait();
    if (!alive) co_return ScanOutcome{};
    if (auto i = findByBarcodeIndex(products_, code)) co_return ScanOutcome{products_[*i], std::nullopt};
  }
  if (deps_.isOnline && deps_.isOnline()) {
    auto alive = weak_.ref();
    auto task = fetchProductByBarcode(deps_.api, branchId_, code);
    auto found = co_await std::move(task);
    if (!alive) co_return ScanOutcome{};
    if (found) {
      auto same = std::find_if(products_.begin(), products_.end(), [&](const CatalogProduct& p) { return p.id == found->id; });
      if (same != products_.end()) *same = *found;
      else products_.push_back(*found);
      index_.rebuild(products_);  // updates the one product in place
      serverFiguresNow({found->id});
      writeProducts(Json::array({found->toJson()}));
      co_return ScanOutcome{*found, std::nullopt};
    }
  }
  co_return ScanOutcome{std::nullopt, "Código no encontrado: " + code};
}

void BranchCatalog::showCopy(std::string branchId, std::vector<CatalogProduct> products,
                             std::vector<Category> categories) {
  branchId_ = std::move(branchId);
  products_ = std::move(products);
  categories_ = std::move(categories);
  index_.rebuild(products_);
  fromCache_ = true;
  loaded_ = true;
  serverListAt_ = 0;
  serverAt_.clear();
}

void BranchCatalog::serverFiguresNow(const std::vector<std::string>& productIds) {
  const auto now = Clock::wallNowMs();
  for (const auto& id : productIds) serverAt_[id] = now;
}

std::int64_t BranchCatalog::serverFigureAt(const std::string& productId) const {
  auto it = serverAt_.find(productId);
  return it == serverAt_.end() ? serverListAt_ : it->second;
}

void BranchCatalog::setProducts(std::vector<CatalogProduct> products, bool write) {
  // The copy gets only the products that differ, when the list is the same
  // one in the same order (stock changes); anything else is written whole.
  std::optional<Json> changed;
  if (write && products.size() == products_.size()) {
    changed = Json::array();
    for (size_t i = 0; changed && i < products.size(); ++i) {
      if (products[i].id != products_[i].id) changed.reset();
      else if (!(products[i] == products_[i])) changed->push_back(products[i].toJson());
    }
  }
  products_ = std::move(products);
  index_.rebuild(products_);
  if (!write) return;
  if (!changed || !deps_.store.put) writeCopy();
  else if (!changed->empty()) writeProducts(std::move(*changed));
}

void BranchCatalog::writeProducts(Json products) {
  if (branchId_.empty() || !deps_.store.put) return writeCopy();
  asio::co_spawn(
      ex_,
      [put = deps_.store.put, b = branchId_, p = std::move(products)]() mutable -> Task<void> {
        try {
          auto task = put(b, std::move(p));
          co_await std::move(task);
        } catch (...) {
          // The screen keeps its list; the copy catches up with the next write.
        }
      },
      asio::detached);
}

void BranchCatalog::writeCopy() {
  if (branchId_.empty() || !deps_.store.save) return;
  auto save = deps_.store.save;
  asio::co_spawn(
      ex_,
      [this, alive = weak_.ref(), save, b = branchId_, p = productsToJson(products_),
       c = categoriesToJson(categories_)]() mutable -> Task<void> {
        try {
          auto task = save(b, std::move(p), std::move(c));
          co_await std::move(task);
        } catch (...) {
          // The screen keeps its list; the copy catches up with the next write.
        }
        if (alive) releaseFreedMemoryAside();  // the records written and the save's work
      },
      asio::detached);
}

}  // namespace tallix::pos
