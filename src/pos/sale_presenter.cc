#include "pos/sale_presenter.h"

#include <algorithm>
#include <numeric>
#include <cmath>

#include <boost/asio/post.hpp>

#include "bridge/command_table.h"
#include "services/api_error.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/offline_db.h"
#include "services/catalog_api.h"
#include "pos/catalog_search.h"
#include "domain/receipt_layout.h"
#include "domain/roles.h"
#include "pos/sale_cart.h"
#include "domain/stock_arithmetic.h"
#include "runtime/checked_integer.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

// Every coroutine here holds a weak reference to the screen and stops at its
// next step once the screen is gone. Tasks are awaited by name (GCC 12).

namespace tallix::pos {

namespace {

constexpr Clock::duration kShortMessage{3000};
constexpr Clock::duration kLongMessage{4000};
// Rows ranked for the result list at a time: more than a tall screen shows.
constexpr size_t kResultRows = 120;
constexpr size_t kMostResultRows = 2000;
// More changed rows than this go out as the whole catalog again.
constexpr size_t kMostPatchRows = 2000;
constexpr const char* kKeysHint = "↑↓ recorre resultados · Enter agrega · clic también · pistola en la búsqueda";

bool isBlank(const std::string& s) { return trimText(s).empty(); }

std::string onlyDigits(const std::string& typed) {
  std::string out;
  for (char c : typed)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

double wholeNumber(const std::string& digits) {
  double n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::vector<StockLevel> stockLevelsOf(const std::vector<SaleItem>& items) {
  std::vector<StockLevel> out;
  for (const auto& i : items) out.push_back(StockLevel{i.productId, i.quantity});
  return out;
}

// What queueing a sale did to the local copy, done to the list on screen:
// each sold product's own figure lowered, matched by id as sold (a bundle's
// own figure, not its components'), the last line of a product counting.
std::vector<CatalogProduct> lowerQueuedStock(std::vector<CatalogProduct> products, const std::vector<SaleItem>& items) {
  std::unordered_map<std::string, double> sold;
  for (const auto& i : items) sold[i.productId] = i.quantity;
  for (auto& p : products) {
    auto it = sold.find(p.id);
    if (it != sold.end() && it->second != 0) p = p.withStock(std::max(0.0, p.stockInBranch - it->second));
  }
  return products;
}

// The products of `after` that differ from `before`, when it is the same list
// with some figures changed; none otherwise.
std::optional<Json> changedProducts(const std::vector<CatalogProduct>& before, const std::vector<CatalogProduct>& after) {
  if (before.size() != after.size()) return std::nullopt;
  Json out = Json::array();
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i].id != after[i].id) return std::nullopt;
    if (!(before[i] == after[i])) out.push_back(after[i].toJson());
  }
  return out;
}

// What one row of the catalog topic shows, as a number.
std::uint64_t rowFingerprint(const CatalogProduct& p) {
  std::uint64_t h = std::hash<std::string>{}(p.id);
  auto mix = [&h](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(p.name));
  mix(std::hash<double>{}(p.stockInBranch));
  mix(std::hash<std::string>{}(p.barcode.value_or("")));
  mix(std::hash<double>{}(p.salePrice));
  mix(p.soldByWeight ? 1 : 0);
  return h;
}

std::vector<StockLevel> stockLevelsOf(const std::vector<CartLine>& cart) {
  std::vector<StockLevel> out;
  for (const auto& l : cart) out.push_back(StockLevel{l.productId, l.quantity});
  return out;
}

template <class T>
bool isA(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const T&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string apiMessageOr(const std::exception_ptr& e, const std::string& fallback) {
  try {
    std::rethrow_exception(e);
  } catch (const core::ApiError& a) {
    return a.what();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

SalePresenter::SalePresenter(SalePresenterDeps deps)
    : PresenterBase(deps.bridge, deps.executor, "sale"), deps_(std::move(deps)) {
  const auto& branchId = deps_.session.branchId;
  auto apiRequest = deps_.apiRequest;
  ApiGet get = [apiRequest](std::string path) { return apiRequest(std::move(path), core::ApiOptions{}); };
  catalog_ = std::make_unique<BranchCatalog>(
      deps_.executor, BranchCatalog::Deps{get, catalogStoreOf(deps_.store.db()), deps_.log, deps_.systemOnline});
  std::weak_ptr<int> alive = alive_;
  failed_ = std::make_unique<offline::FailedWork>(offline::FailedWorkDeps{
      deps_.store, deps_.sales, deps_.actions, deps_.systemOnline, [this, alive]() -> Task<void> {
        // Not a coroutine itself: its captures must not be needed after a suspension.
        if (alive.expired()) return tallix::sleepFor(Clock::duration{0});
        return reloadCatalog();
      }});
  ahead_ = std::make_unique<bridge::AheadStates>(deps_.bridge, deps_.executor, "saleAhead",
                                                 std::vector<std::string>{"sale", "saleResults"},
                                                 [this](const std::string& text) { return statesForSearch(text); });
  draft_ = std::make_unique<offline::DraftAutosave>(deps_.executor, deps_.store, branchId, [this] {
    offline::DraftContent d;
    for (const auto& l : state_.cart) d.cart.push_back(l.toJson());
    d.paymentMethod = state_.paymentMethod;
    d.receivedAmount = state_.receivedText;
    d.consumoPropio = state_.ownConsumption;
    d.search = state_.search;
    d.categoryId = state_.categoryId.value_or("");
    return d;
  });
  liveStock_ = std::make_unique<offline::LiveStock>(deps_.liveStock, [this, alive](std::vector<offline::StockUpdate> u) {
    if (!alive.expired()) applyStock(std::move(u));
  });
  retryTimer_ = std::make_unique<offline::OnlineRunner>(deps_.executor, deps_.systemOnline, [this, alive] {
    if (!alive.expired()) spawn(syncFromSaleScreen());
  });
  printJob_ = std::make_unique<PrintJob>(PrintJob::Deps{
      deps_.executor, deps_.printReceiptText, deps_.desktopShell,
      [this, alive](const std::string& text) {
        if (alive.expired() || !deps_.openPrintDialog) return;
        int width = printJob_->ticket() ? printJob_->ticket()->receiptWidth : 58;
        deps_.openPrintDialog(text, width);
      },
      [this, alive] {
        if (!alive.expired()) changed();
      }});
  connectivitySub_ = deps_.connectivity.onChange([this, alive](bool online) {
    if (!alive.expired()) connectivityChanged(online);
  });
  openedEvent_ = std::make_shared<Event>(deps_.executor);
  spawn(openingSteps());
  changed();
}

SalePresenter::~SalePresenter() {
  connectivitySub_.reset();
  alive_.reset();
  if (messageTimer_) messageTimer_->cancel();
}

Task<void> SalePresenter::opened() {
  auto ev = openedEvent_;
  co_await ev->wait();
}

// ---------------------------------------------------------------- opening

Task<void> SalePresenter::openingSteps() {
  std::weak_ptr<int> alive = alive_;
  auto opened = openedEvent_;
  const std::string branchId = deps_.session.branchId;

  state_.printOnConfirm = deps_.prefs.autoPrint();
  state_.showReceived = deps_.prefs.showReceived();
  state_.favorites = readFavorites(deps_.prefs, branchId);

  std::optional<offline::DraftContent> draft;
  try {
    auto task = draft_->restore();
    draft = co_await std::move(task);
  } catch (...) {
    draft.reset();  // an unreadable draft is no draft
  }
  if (alive.expired()) co_return;
  if (draft) {
    state_.cart.clear();
    for (const auto& j : draft->cart)
      if (j.is_object()) state_.cart.push_back(CartLine::fromJson(j));
    if (!draft->paymentMethod.empty()) state_.paymentMethod = draft->paymentMethod;
    state_.receivedText = draft->receivedAmount;
    state_.ownConsumption = draft->consumoPropio;
    state_.search = draft->search;
    state_.categoryId = draft->categoryId.empty() ? std::nullopt : std::optional<std::string>(draft->categoryId);
    ++searchRev_;
  }
  draftRestored_ = true;

  state_.loading = true;
  state_.message.clear();
  changed();

  // The local copy comes in beside the server's answers and shows as soon
  // as it is in; a code scanned meanwhile waits for it.
  spawn(showLocalCopy(branchId));

  {
    auto task = openRegisterAndReceiptInfo();
    co_await std::move(task);
  }
  if (alive.expired()) co_return;

  bool loaded = false;
  {
    auto task = catalog_->loadCatalog(branchId);
    loaded = co_await std::move(task);
  }
  if (alive.expired()) co_return;
  if (!loaded) showMessage(kNoCatalogMessage, std::nullopt);
  catalogChanged();
  state_.loading = false;
  changed();

  try {
    auto task = deps_.store.db().loadLastTicket(branchId);
    auto last = co_await std::move(task);
    if (alive.expired()) co_return;
    // The stored record wraps the ticket: {branchId, ticket, savedAt}.
    if (last && last->is_object() && last->contains("ticket") && (*last)["ticket"].is_object()) {
      state_.lastTicket = TicketData::fromJson((*last)["ticket"]);
    }
  } catch (...) {
    // No last ticket to reprint: the screen opens without one.
  }
  if (alive.expired()) co_return;

  liveStock_->update(branchId, deps_.connectivity.online());
  spawn(syncFromSaleScreen());
  try {
    auto task = failed_->refresh();
    co_await std::move(task);
  } catch (...) {
    // The counts stay as they were; the coordinator counts again on its timer.
  }
  if (alive.expired()) co_return;
  state_.opened = true;
  updateRetryTimer();
  focusSearch();
  changed();
  opened->set();
}

Task<void> SalePresenter::showLocalCopy(std::string branchId) {
  std::weak_ptr<int> alive = alive_;
  auto task = catalog_->loadCopy(std::move(branchId));
  const bool shown = co_await std::move(task);
  if (alive.expired() || !shown || catalog_->products().empty()) co_return;
  state_.loading = false;
  catalogChanged();
}

Task<void> SalePresenter::openRegisterAndReceiptInfo() {
  std::weak_ptr<int> alive = alive_;
  const std::string branchId = deps_.session.branchId;

  bool registerAnswered = false;
  try {
    core::ApiOptions post;
    post.method = "POST";
    post.body = Json{{"deviceId", deps_.deviceId()}}.dump();
    auto task = deps_.apiRequest("/api/branches/" + branchId + "/my-register", post);
    auto answer = co_await std::move(task);
    if (alive.expired()) co_return;
    if (answer && answer->is_object()) {
      auto reg = RegisterAssignment::fromJson(*answer);
      state_.registerId = reg.id;
      state_.registerName = reg.name;
      state_.noRegister = false;
      registerAnswered = true;
    }
  } catch (...) {
    // No register from the server: the stored one (or none) is used below.
  }
  if (alive.expired()) co_return;
  if (registerAnswered) {
    auto task = writeSessionRecord();
    co_await std::move(task);
    if (alive.expired()) co_return;
  } else {
    std::optional<Json> record;
    try {
      auto task = deps_.store.db().loadSessionRecord();
      record = co_await std::move(task);
    } catch (...) {
      // An unreadable session record counts as none.
    }
    if (alive.expired()) co_return;
    if (record && record->is_object() && record->contains("registerId") && (*record)["registerId"].is_string()) {
      state_.registerId = (*record)["registerId"].get<std::string>();
      auto name = record->value("registerName", Json());
      state_.registerName = name.is_string() ? name.get<std::string>() : std::string();
    } else {
      state_.noRegister = true;
    }
  }
  changed();

  std::optional<ReceiptInfo> fresh;
  try {
    auto task = deps_.apiRequest("/api/pos/receipt-info", core::ApiOptions{});
    auto answer = co_await std::move(task);
    if (answer && answer->is_object()) fresh = ReceiptInfo::fromJson(*answer);
  } catch (...) {
    // No fresh receipt data: the stored copy is used below.
  }
  if (alive.expired()) co_return;
  if (fresh) {
    fresh->receiptWidth = deps_.receiptInfo().receiptWidth;
    deps_.replaceReceiptInfo(*fresh);
    auto task = writeSessionRecord();
    co_await std::move(task);
  } else {
    std::optional<Json> record;
    try {
      auto task = deps_.store.db().loadSessionRecord();
      record = co_await std::move(task);
    } catch (...) {
      // An unreadable session record keeps the receipt data the screen has.
    }
    if (alive.expired()) co_return;
    if (record && record->is_object()) {
      if (record->contains("receiptInfo") && (*record)["receiptInfo"].is_object()) {
        deps_.replaceReceiptInfo(ReceiptInfo::fromJson((*record)["receiptInfo"]));
      } else {
        auto info = deps_.receiptInfo();
        auto org = record->value("organizationName", Json());
        if (org.is_string() && !org.get<std::string>().empty()) info.businessName = org.get<std::string>();
        deps_.replaceReceiptInfo(info);
      }
    }
  }
  if (!alive.expired()) changed();
}

Task<void> SalePresenter::writeSessionRecord() {
  Json fields = core::sessionRecordFields(deps_.session);
  if (!state_.registerId.empty()) fields["registerId"] = state_.registerId;
  if (!state_.registerName.empty()) fields["registerName"] = state_.registerName;
  fields["receiptInfo"] = deps_.receiptInfo().toJson();
  // The log outlives the screen, which may be gone when the write fails.
  auto& log = deps_.log;
  try {
    auto task = deps_.store.db().saveSessionRecord(std::move(fields));
    co_await std::move(task);
  } catch (const std::exception& e) {
    log.logEvent("warn", "pos", std::string("No se pudo guardar la sesión local: ") + e.what());
  }
}

Task<void> SalePresenter::reloadCatalog() {
  std::weak_ptr<int> alive = alive_;
  auto task = catalog_->loadCatalog(deps_.session.branchId);
  co_await std::move(task);
  if (alive.expired()) co_return;
  catalogChanged();
  changed();
}

// ---------------------------------------------------------------- catalog panel

std::optional<size_t> SalePresenter::positionOfId(const std::string& id) const {
  const auto& products = catalog_->products();
  auto less = [&](uint32_t j, const std::string& v) { return j < products.size() && products[j].id < v; };
  auto it = std::lower_bound(idOrder_.begin(), idOrder_.end(), id, less);
  // A list changed since the order was made may answer wrongly: checked.
  if (it != idOrder_.end() && *it < products.size() && products[*it].id == id) return *it;
  return std::nullopt;
}

void SalePresenter::orderIds() {
  const auto& products = catalog_->products();
  idOrder_.resize(products.size());
  std::iota(idOrder_.begin(), idOrder_.end(), 0u);
  // Stable: of two rows with one id the first in the catalog is found, as a scan would.
  std::stable_sort(idOrder_.begin(), idOrder_.end(), [&](uint32_t a, uint32_t b) { return products[a].id < products[b].id; });
  idOrder_.shrink_to_fit();
}

const CatalogProduct* SalePresenter::product(const std::string& id) const {
  const auto& products = catalog_->products();
  // The order follows catalogChanged(); a list changed in between is searched.
  if (auto at = positionOfId(id)) return &products[*at];
  for (const auto& p : products)
    if (p.id == id) return &p;
  return nullptr;
}

CartLine* SalePresenter::line(const std::string& productId) {
  for (auto& l : state_.cart)
    if (l.productId == productId) return &l;
  return nullptr;
}

void SalePresenter::recomputeResults(bool fromTop) {
  if (fromTop || windowSize_ == 0) {
    windowFirst_ = 0;
    windowSize_ = kResultRows;
  }
  ++ranking_;
  rankWindow();
}

void SalePresenter::rankWindow() {
  auto page = catalog_->searchPage(state_.search, state_.categoryId, windowFirst_, windowSize_);
  state_.resultCount = page.total;
  state_.resultOffset = windowFirst_;
  state_.results = std::move(page.rows);
  resultsDirty_ = true;
}

void SalePresenter::showRows(size_t first, size_t last) {
  last = std::min(last, state_.resultCount);
  if (first >= last) return;
  if (first >= state_.resultOffset && last <= state_.resultOffset + state_.results.size()) return;
  // A margin either side, so scrolling on does not ask at every row.
  const size_t span = std::min(last - first, kMostResultRows / 3);
  windowFirst_ = first > span ? first - span : 0;
  windowSize_ = std::max(kResultRows, 3 * span);
  rankWindow();
  changed();
}

std::optional<size_t> SalePresenter::selectedPosition() const {
  if (!state_.selected || state_.resultCount == 0) return std::nullopt;
  const auto& products = catalog_->products();
  for (size_t k = 0; k < state_.results.size(); ++k)
    if (products[state_.results[k]].id == *state_.selected) return state_.resultOffset + k;
  if (state_.resultOffset == 0 && state_.results.size() == state_.resultCount) return std::nullopt;
  if (selectedAt_.ranking == ranking_ && selectedAt_.id == *state_.selected) return selectedAt_.position;
  // Selected outside the ranked rows (a product added or picked in the cart):
  // the whole ranking, once until it changes.
  std::optional<size_t> position;
  if (auto at = positionOfId(*state_.selected)) {
    if (isBlank(state_.search) && !state_.categoryId && state_.resultCount == products.size()) {
      position = *at;  // every product, in catalog order
    } else {
      auto all = catalog_->search(state_.search, state_.categoryId);
      if (auto f = std::find(all.begin(), all.end(), *at); f != all.end()) position = static_cast<size_t>(f - all.begin());
    }
  }
  selectedAt_ = SelectedAt{ranking_, *state_.selected, position};
  return position;
}

std::string SalePresenter::resultIdAt(size_t position) const {
  const auto& products = catalog_->products();
  if (position >= state_.resultOffset && position - state_.resultOffset < state_.results.size())
    return products[state_.results[position - state_.resultOffset]].id;
  auto page = catalog_->searchPage(state_.search, state_.categoryId, position, 1);
  return page.rows.empty() ? std::string() : products[page.rows[0]].id;
}

void SalePresenter::catalogChanged() {
  const auto& products = catalog_->products();
  // The view gets only what differs from the rows it holds: nothing when the
  // list is the one it has (the server's catalog after the same local copy),
  // the changed rows when a few figures moved, the whole list otherwise.
  std::vector<std::uint64_t> rows(products.size());
  for (size_t i = 0; i < products.size(); ++i) rows[i] = rowFingerprint(products[i]);
  bool whole = rows.size() != sentRows_.size();
  std::vector<size_t> differ;
  for (size_t i = 0; !whole && i < rows.size(); ++i) {
    if (rows[i] == sentRows_[i]) continue;
    differ.push_back(i);
    whole = differ.size() > kMostPatchRows;
  }
  bool idsMoved = whole;
  for (size_t i : differ) idsMoved = idsMoved || positionOfId(products[i].id) != i;
  if (idsMoved) orderIds();
  if (whole) {
    ++catalogVersion_;
    sentRows_ = std::move(rows);
    patchRows_.clear();
    catalogDirty_ = true;
  } else if (!differ.empty() || !patchRows_.empty()) {
    patchRows_ = std::move(differ);
    patchDirty_ = true;
  }
  recomputeResults(false);
  changed();
}

void SalePresenter::takeProducts(std::vector<CatalogProduct> products) {
  catalog_->setProducts(std::move(products), false);
  catalogChanged();
}

Task<bool> SalePresenter::showAndWriteStock(std::vector<CatalogProduct> products) {
  const std::string branchId = deps_.session.branchId;
  // Stock figures of a few products: only those are written to the copy.
  auto changed = changedProducts(catalog_->products(), products);
  takeProducts(std::move(products));
  try {
    if (changed) {
      auto task = deps_.store.db().saveCatalogProducts(branchId, std::move(*changed));
      co_await std::move(task);
    } else {
      auto task = deps_.store.saveBranchCatalog(branchId, productsToJson(catalog_->products()),
                                                categoriesToJson(catalog_->categories()));
      co_await std::move(task);
    }
  } catch (...) {
    co_return false;
  }
  co_return true;
}

void SalePresenter::setSearch(std::string text) {
  if (text == state_.search) return;
  searchFor(std::move(text));
  draftChanged();
  changed();
}

void SalePresenter::searchFor(std::string text) {
  state_.search = std::move(text);
  recomputeResults();
  if (!isBlank(state_.search) && state_.resultCount > 0) state_.selected = resultIdAt(0);
}

void SalePresenter::chooseCategory(std::optional<std::string> categoryId) {
  if (categoryId && categoryId->empty()) categoryId.reset();
  state_.categoryId = std::move(categoryId);
  recomputeResults();
  draftChanged();
  focusSearch();
  changed();
}

void SalePresenter::toggleFavorite(const std::string& productId) {
  state_.favorites = pos::toggleFavorite(deps_.prefs, deps_.session.branchId, productId);
  changed();
}

void SalePresenter::addProductById(const std::string& productId) {
  if (const auto* p = product(productId)) addToCart(*p);
}

void SalePresenter::selectProduct(const std::string& productId) {
  state_.selected = productId;
  changed();
}

void SalePresenter::openWebPanel() {
  if (deps_.openWebPanel) deps_.openWebPanel();
}

// ---------------------------------------------------------------- cart

void SalePresenter::addToCart(const CatalogProduct& productIn, double q, std::optional<double> amount) {
  const CatalogProduct p = productIn;  // the catalog may change below
  const double stock = p.stockInBranch;
  if (amount) {
    // A scale amount beyond what a record holds is no weighing.
    const auto pesos = toInteger<std::int64_t>(roundHalfUp(*amount), kRecordNumberLimit);
    if (!pesos) {
      showMessage("Monto de pesa inválido", kShortMessage);
      return;
    }
    amount = std::max<double>(1.0, static_cast<double>(*pesos));
  }

  std::optional<CartLine> weighed;
  if (p.soldByWeight) {
    if (!amount) {
      state_.weight = WeightDialog{p.id, "", ""};
      changed();
      return;
    }
    if (!(p.salePrice > 0)) {
      showMessage("Define el precio por kilo de " + p.name, kShortMessage);
      return;
    }
    double kilos = kilosFromAmount(*amount, p.salePrice);
    if (!(kilos > 0)) {
      showMessage("Monto de pesa inválido", kShortMessage);
      return;
    }
    if (kilos > stock) {
      showMessage("Stock insuficiente: " + p.name + " (necesita " + formatKilos(kilos) + " kg, hay " + formatKilos(stock) +
                      " kg)",
                  kLongMessage);
      return;
    }
    weighed = CartLine{p.id, p.name, kilos, p.salePrice, *amount, p.cardSurcharge, true};
  } else if (stock < q) {
    showMessage("Stock insuficiente: " + p.name + " (" + plainDecimal(stock) + ")", kShortMessage);
    return;
  }

  state_.message.clear();
  if (weighed) {
    if (auto* existing = line(p.id)) *existing = *weighed;
    else state_.cart.push_back(*weighed);
  } else {
    auto* existing = line(p.id);
    double newQ = (existing ? existing->quantity : 0) + q;
    if (newQ > stock) {
      showMessage("Stock insuficiente: " + p.name, std::nullopt);
    } else if (existing) {
      existing->quantity = newQ;
      existing->subtotal = linePrice(p, newQ);
      existing->unitPrice = newQ != 0 ? existing->subtotal / newQ : p.salePrice;
      if (auto c = p.field("cardSurcharge"); c && !c->is_null()) existing->cardSurcharge = p.cardSurcharge;
      existing->customPrice = false;
    } else {
      double subtotal = linePrice(p, q);
      state_.cart.push_back(CartLine{p.id, p.name, q, q != 0 ? subtotal / q : p.salePrice, subtotal, p.cardSurcharge, false});
    }
  }

  if (!state_.search.empty()) {
    state_.search.clear();
    ++searchRev_;
    recomputeResults();
  }
  state_.selected = p.id;
  focusSearch();
  draftChanged();
  changed();
}

void SalePresenter::setLineQuantity(const std::string& productId, double q) {
  const auto* p = product(productId);
  if (!p) return;
  if (q <= 0) {
    askRemoval(productId);
    return;
  }
  if (q > p->stockInBranch) {
    showMessage("Stock insuficiente: " + p->name, std::nullopt);
    return;
  }
  if (auto* l = line(productId)) {
    l->quantity = q;
    l->subtotal = linePrice(*p, q);
    l->unitPrice = l->subtotal / q;
    draftChanged();
    changed();
  }
}

void SalePresenter::adjustLine(const std::string& productId, int delta) {
  auto* l = line(productId);
  if (!l) return;
  if (l->customPrice) {
    if (delta < 0) askRemoval(productId);
    else editWeight(productId);
    return;
  }
  setLineQuantity(productId, l->quantity + delta);
}

void SalePresenter::editWeight(const std::string& productId) {
  auto* l = line(productId);
  if (!l) return;
  state_.weight = WeightDialog{productId, std::to_string(wholePesos(l->subtotal)), ""};
  changed();
}

void SalePresenter::askRemoval(const std::string& productId) {
  std::string name;
  if (const auto* l = line(productId)) name = l->name;
  else if (const auto* p = product(productId)) name = p->name;
  else return;
  state_.removal = RemovalDialog{productId, name};
  changed();
}

void SalePresenter::confirmRemoval() {
  if (!state_.removal) return;
  auto id = state_.removal->productId;
  state_.removal.reset();
  std::erase_if(state_.cart, [&](const CartLine& l) { return l.productId == id; });
  focusSearch();
  draftChanged();
  changed();
}

void SalePresenter::cancelRemoval() {
  state_.removal.reset();
  focusSearch();
  changed();
}

// ---------------------------------------------------------------- weight dialog

void SalePresenter::setWeightAmount(const std::string& typed) {
  if (!state_.weight) return;
  state_.weight->amountText = onlyDigits(typed);
  changed();
}

void SalePresenter::confirmWeight() {
  if (!state_.weight) return;
  double amount = wholeNumber(state_.weight->amountText);
  if (amount == 0) {
    showMessage("Ingresa el monto de la pesa", std::nullopt);
    return;
  }
  auto id = state_.weight->productId;
  state_.weight.reset();
  changed();
  if (const auto* p = product(id)) addToCart(*p, 1, amount);
}

void SalePresenter::cancelWeight() {
  state_.weight.reset();
  focusSearch();
  changed();
}

// ---------------------------------------------------------------- keys

void SalePresenter::key(const std::string& k) {
  if (dialogOpen()) return;
  auto canConfirm = [&] { return !state_.cart.empty() && !state_.saving && !state_.ownConsumption; };
  if (auto index = shortcutIndex(k)) {
    if (!canConfirm()) return;
    auto options = confirmOptions(shortcuts()[*index]);
    ConfirmRequest request;
    request.payment = options.payment;
    request.print = options.print;
    spawn(confirmSale(request));
    return;
  }
  if (k == "ctrlEnter") {
    if (canConfirm()) spawn(confirmSale());
    return;
  }
  if (k == "up" || k == "down") {
    // The cart when it has lines and the search is blank, else the results.
    const bool cartList = !state_.cart.empty() && isBlank(state_.search);
    const size_t n = cartList ? state_.cart.size() : state_.resultCount;
    if (n == 0) return;
    size_t pos = n;
    if (cartList) {
      for (size_t i = 0; i < n && state_.selected; ++i)
        if (state_.cart[i].productId == *state_.selected) {
          pos = i;
          break;
        }
    } else if (auto at = selectedPosition()) {
      pos = *at;
    }
    const bool down = k == "down";
    if (pos == n) pos = down ? 0 : n - 1;
    else pos = down ? (pos + 1) % n : (pos + n - 1) % n;
    state_.selected = cartList ? state_.cart[pos].productId : resultIdAt(pos);
    if (!cartList) selectedAt_ = SelectedAt{ranking_, *state_.selected, pos};
    changed();
    return;
  }
  if (k == "plus" || k == "minus") {
    if (!state_.selected) return;
    const auto id = *state_.selected;
    if (line(id)) {
      adjustLine(id, k == "plus" ? 1 : -1);
      return;
    }
    if (k != "plus") return;
    if (const auto* p = product(id)) addToCart(*p);
  }
}

Task<void> SalePresenter::scanned(std::string code) {
  std::weak_ptr<int> alive = alive_;
  code = trimText(code);
  if (code.empty()) co_return;
  if (state_.search != code) {
    state_.search = code;
    recomputeResults();
  }
  ++searchRev_;
  focusSearch();
  draftChanged();
  changed();
  const size_t known = catalog_->products().size();
  auto task = catalog_->resolveScannedCode(code);
  auto outcome = co_await std::move(task);
  if (alive.expired()) co_return;
  if (outcome.product) {
    // A lookup on the server added the product to the catalog; a local find
    // leaves the catalog rows as they are (100 000 of them go out otherwise).
    if (catalog_->products().size() != known) catalogChanged();
    addToCart(*outcome.product);
  } else if (outcome.message) {
    showMessage(*outcome.message, kShortMessage);
  }
}

Task<void> SalePresenter::searchEnter(std::string text) {
  setSearch(text);
  const std::string code = trimText(text);
  if (!code.empty()) {
    if (auto i = findByBarcodeIndex(catalog_->products(), code)) {
      addToCart(catalog_->products()[*i]);
      co_return;
    }
  }
  if (state_.resultCount > 0 && !looksLikeBarcode(code)) {
    // The selected product when it is among the results, else the first.
    addProductById(selectedPosition() ? *state_.selected : resultIdAt(0));
    co_return;
  }
  if (looksLikeBarcode(code)) {
    auto task = scanned(code);
    co_await std::move(task);
  }
}

// ---------------------------------------------------------------- payment

void SalePresenter::setPaymentMethod(const std::string& m) {
  state_.paymentMethod = m;
  if (m == method::kOther) {
    editBreakdown();
  } else {
    state_.breakdown.reset();
  }
  draftChanged();
  changed();
}

void SalePresenter::editBreakdown() {
  double subtotal = 0;
  for (const auto& l : state_.cart) subtotal += l.subtotal;
  mixed_.open(subtotal, state_.cart, deps_.receiptInfo().creditSurcharge, state_.breakdown);
  state_.mixedOpen = true;
  changed();
}

void SalePresenter::setMixedField(const std::string& m, const std::string& typed) {
  if (!state_.mixedOpen) return;
  mixed_.setField(m, typed);
  changed();
}

void SalePresenter::fillMixedRest(const std::string& m) {
  if (!state_.mixedOpen) return;
  mixed_.fillRest(m);
  changed();
}

Task<void> SalePresenter::confirmMixed() {
  if (!state_.mixedOpen) co_return;
  auto entered = mixed_.confirm();
  if (!entered) {
    changed();
    co_return;
  }
  state_.paymentMethod = method::kOther;
  state_.breakdown = entered;
  state_.mixedOpen = false;
  draftChanged();
  changed();
  ConfirmRequest request;
  request.payment = method::kOther;
  request.breakdownGiven = true;
  request.breakdown = entered;
  auto task = confirmSale(request);
  co_await std::move(task);
}

void SalePresenter::cancelMixed() {
  state_.mixedOpen = false;
  if (!state_.breakdown) state_.paymentMethod = method::kCash;
  focusSearch();
  draftChanged();
  changed();
}

void SalePresenter::setPrintOnConfirm(bool on) {
  state_.printOnConfirm = on;
  deps_.prefs.setAutoPrint(on);
  changed();
}

void SalePresenter::setShowReceived(bool on) {
  state_.showReceived = on;
  deps_.prefs.setShowReceived(on);
  if (!on && !state_.receivedText.empty()) {
    state_.receivedText.clear();
    draftChanged();
  }
  changed();
}

void SalePresenter::setReceivedText(std::string text) {
  if (text == state_.receivedText) return;
  state_.receivedText = std::move(text);
  draftChanged();
  changed();
}

void SalePresenter::toggleOwnConsumption() {
  if (state_.saving) return;
  state_.ownConsumption = !state_.ownConsumption;
  draftChanged();
  focusSearch();
  changed();
}

ShortcutBindings SalePresenter::shortcuts() const { return normalizeShortcuts(deps_.receiptInfo().posShortcuts); }

Surcharges SalePresenter::surcharges() const {
  const bool other = state_.paymentMethod == method::kOther;
  return computeSurcharges(state_.cart, deps_.receiptInfo().creditSurcharge,
                           surchargeMethod(state_.paymentMethod, other ? state_.breakdown : std::nullopt));
}

double SalePresenter::totalShown() const {
  double subtotal = 0;
  for (const auto& l : state_.cart) subtotal += l.subtotal;
  return subtotal + static_cast<double>(surcharges().totalExtra);
}

// ---------------------------------------------------------------- confirmation

Task<void> SalePresenter::confirmSale(ConfirmRequest options) {
  std::weak_ptr<int> alive = alive_;
  if (state_.cart.empty() || state_.saving) co_return;

  const std::string method = options.payment.value_or(state_.paymentMethod);
  std::optional<PaymentBreakdown> breakdown;
  if (options.breakdownGiven) breakdown = options.breakdown;
  else if (method == method::kOther) breakdown = state_.breakdown;
  // Only a known method is ever stored or sent (an intent or a draft may carry any text).
  if (!state_.ownConsumption && !isSaleMethod(method)) {
    showMessage("Error al cobrar", std::nullopt);
    co_return;
  }

  if (method == method::kOther && !breakdown) {
    state_.paymentMethod = method::kOther;
    draftChanged();
    editBreakdown();
    co_return;
  }
  const bool print = options.print.value_or(state_.printOnConfirm);
  if (options.payment && *options.payment != state_.paymentMethod) {
    state_.paymentMethod = *options.payment;
    draftChanged();
  }
  if (method == method::kOther) state_.breakdown = breakdown;
  else state_.breakdown.reset();

  if (state_.noRegister && deps_.systemOnline()) {
    showMessage(kNoRegisterMessage, std::nullopt);
    co_return;
  }

  state_.saving = true;
  draft_->setConfirming(true);
  state_.message.clear();
  const auto cart = state_.cart;
  const auto receivedText = state_.receivedText;
  changed();

  if (state_.ownConsumption) {
    auto task = confirmOwnConsumption(cart);
    co_await std::move(task);
  } else {
    auto payload = buildSalePayload(deps_.newSaleId ? deps_.newSaleId() : offline::newClientId("sale"),
                                    deps_.session.branchId, state_.registerId, method, breakdown, cart, isoNow());
    std::optional<offline::SubmitSaleResult> result;
    std::exception_ptr failure;
    try {
      auto task = deps_.sales.submitSale(
          payload, shiftSaleEntry(payload.clientSaleId, method, breakdown,
                                  saleTotal(cart, deps_.receiptInfo().creditSurcharge, method, breakdown)));
      result = co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    if (alive.expired()) co_return;
    if (result) {
      auto task = afterSale(std::move(payload), cart, method, breakdown, receivedText, print, *result);
      co_await std::move(task);
    } else if (isA<offline::OfflineDbError>(failure)) {
      showMessage("No se pudo guardar la venta.", std::nullopt);
    } else {
      showMessage(apiMessageOr(failure, "Error al cobrar"), std::nullopt);
    }
  }
  if (alive.expired()) co_return;
  state_.saving = false;
  draft_->setConfirming(false);
  focusSearch();
  changed();
}

Task<void> SalePresenter::afterSale(SalePayload payload, std::vector<CartLine> cart, std::string method,
                                    std::optional<PaymentBreakdown> breakdown, std::string receivedText, bool print,
                                    offline::SubmitSaleResult result) {
  std::weak_ptr<int> alive = alive_;
  const std::string branchId = deps_.session.branchId;
  // The sale stands as answered; a local write that fails afterwards is logged
  // and the remaining steps still run.
  // Logged through the service itself: the screen may be gone when a write fails.
  auto localFailure = [&log = deps_.log](const char* what) {
    log.logEvent("warn", "sale", std::string("Venta registrada; falló ") + what);
  };
  if (!result.provisional) {
    auto task = showAndWriteStock(subtractSoldStock(catalog_->products(), stockLevelsOf(payload.items)));
    if (!co_await std::move(task)) localFailure("la copia del catálogo");
    if (alive.expired()) co_return;
  } else if (catalog_->loaded()) {
    // The queueing lowered the copy already; the list on screen follows it
    // without reading the whole copy back.
    takeProducts(lowerQueuedStock(catalog_->products(), payload.items));
  }
  try {
    auto task = deps_.store.deleteDraft(branchId);
    co_await std::move(task);
  } catch (...) {
    localFailure("el borrado del borrador");
  }
  if (alive.expired()) co_return;
  state_.cart.clear();
  state_.receivedText.clear();
  state_.breakdown.reset();
  changed();
  if (result.provisional) {
    try {
      auto task = failed_->refresh();
      co_await std::move(task);
    } catch (...) {
      // The counts stay as they were; the coordinator counts again on its timer.
    }
    if (alive.expired()) co_return;
    updateRetryTimer();
  }
  deps_.salesChanged.emit();
  receiptSteps(cart, method, breakdown, receivedText, print, static_cast<double>(result.ticketNumber),
               result.provisional);
}

void SalePresenter::receiptSteps(const std::vector<CartLine>& cart, const std::string& method,
                                 const std::optional<PaymentBreakdown>& breakdown, const std::string& receivedText,
                                 bool print, double number, bool provisional) {
  SaleTicketInput in;
  in.ticketNumber = number;
  in.provisional = provisional;
  in.cart = cart;
  in.method = method;
  in.breakdown = breakdown;
  in.receivedText = receivedText;
  in.branchName = deps_.session.branchName;
  in.registerName = state_.registerName;
  in.sellerName = deps_.session.userFullName;
  in.receiptInfo = deps_.receiptInfo();
  auto ticket = buildSaleTicket(in);
  state_.lastTicket = ticket;
  auto save = deps_.store.db().saveLastTicket(deps_.session.branchId, ticket.toJson());
  asio::co_spawn(deps_.executor, std::move(save), [](std::exception_ptr) {});
  auto drawerPulse = deps_.drawer ? deps_.drawer->forSale(method, breakdown, print) : std::string();
  if (print) printJob_->setTicket(ticket, std::move(drawerPulse));
  changed();
}

Task<void> SalePresenter::confirmOwnConsumption(std::vector<CartLine> cart) {
  std::weak_ptr<int> alive = alive_;
  const std::string branchId = deps_.session.branchId;
  auto items = stockLevelsOf(cart);
  auto action = offline::makeConsumptionAction(branchId, items, "Consumo propio");
  std::optional<offline::SubmitActionResult> result;
  std::exception_ptr failure;
  try {
    auto task = deps_.actions.submitStockAction(action);
    result = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  if (!result) {
    if (isA<offline::OfflineDbError>(failure)) showMessage("No se pudo guardar el consumo propio.", std::nullopt);
    else showMessage(apiMessageOr(failure, "Error al registrar consumo"), std::nullopt);
    co_return;
  }
  auto& log = deps_.log;  // the screen may be gone when a write fails
  {
    auto task = showAndWriteStock(subtractSoldStock(catalog_->products(), items));
    if (!co_await std::move(task)) log.logEvent("warn", "sale", "Consumo registrado; falló la copia del catálogo");
  }
  if (alive.expired()) co_return;
  try {
    auto task = deps_.store.deleteDraft(branchId);
    co_await std::move(task);
  } catch (...) {
    log.logEvent("warn", "sale", "Consumo registrado; falló el borrado del borrador");
  }
  if (alive.expired()) co_return;
  state_.cart.clear();
  state_.ownConsumption = false;
  changed();
  if (result->queued) {
    try {
      auto task = failed_->refresh();
      co_await std::move(task);
    } catch (...) {
      // The counts stay as they were; the coordinator counts again on its timer.
    }
    if (alive.expired()) co_return;
    updateRetryTimer();
  }
  deps_.salesChanged.emit();
  if (result->queued) {
    deps_.log.logEvent("info", "sale", "offline-consumption: " + std::to_string(items.size()) + " ítem(s)");
  }
}

void SalePresenter::reprint() {
  if (!state_.lastTicket) return;
  auto copy = *state_.lastTicket;
  copy.reprint = true;
  printJob_->setTicket(copy);
  focusSearch();
  changed();
}

void SalePresenter::afterPrint() { printJob_->afterPrint(); }

Task<void> SalePresenter::openDrawer() {
  if (!deps_.drawer || !deps_.drawer->available()) co_return;
  std::weak_ptr<int> alive = alive_;
  auto drawer = deps_.drawer;  // the screen may go while the printer answers
  auto task = drawer->openByHand(deps_.session.userFullName);
  const bool opened = co_await std::move(task);
  if (alive.expired()) co_return;
  if (!opened) showMessage("No se pudo abrir el cajón.", std::nullopt);
  focusSearch();
  changed();
}

// ---------------------------------------------------------------- queued and failed work

Task<void> SalePresenter::syncFromSaleScreen() {
  std::weak_ptr<int> alive = alive_;
  try {
    auto task = failed_->syncFromSaleScreen();
    co_await std::move(task);
  } catch (...) {
    // Counts stay as they were; nothing interrupts selling.
  }
  if (alive.expired()) co_return;
  updateRetryTimer();
  changed();
}

void SalePresenter::openFailedPanel(bool open) {
  state_.failedPanelOpen = open;
  changed();
}

Task<void> SalePresenter::retryFailed(std::string kind, std::string id) {
  std::weak_ptr<int> alive = alive_;
  auto& log = deps_.log;  // the screen may be gone when the retry fails
  try {
    auto task = kind == "sale" ? failed_->retrySale(id) : failed_->retryAction(id);
    co_await std::move(task);
  } catch (const std::exception& e) {
    log.logEvent("warn", "sync", std::string("Reintento falló: ") + e.what());
  }
  if (alive.expired()) co_return;
  updateRetryTimer();
  changed();
}

Task<void> SalePresenter::discardFailed(std::string kind, std::string id) {
  std::weak_ptr<int> alive = alive_;
  const auto branchId = deps_.session.branchId;
  auto& log = deps_.log;  // the screen may be gone when the discard fails
  try {
    auto products = catalog_->products();
    auto categories = categoriesToJson(catalog_->categories());
    offline::FailedWork::ServerFigureAt figureAt = [this, alive](const std::string& productId) -> std::int64_t {
      return alive.expired() ? 0 : catalog_->serverFigureAt(productId);
    };
    auto task = kind == "sale" ? failed_->discardSale(id, branchId, std::move(products), std::move(categories), figureAt)
                               : failed_->discardAction(id, branchId, std::move(products), std::move(categories), figureAt);
    auto next = co_await std::move(task);
    if (alive.expired()) co_return;
    takeProducts(std::move(next));
  } catch (const std::exception& e) {
    log.logEvent("warn", "sync", std::string("Descarte falló: ") + e.what());
  }
  if (alive.expired()) co_return;
  updateRetryTimer();
  changed();
}

void SalePresenter::updateRetryTimer() {
  bool want = failed_->view().pendingCount > 0 && deps_.connectivity.online();
  if (want != retryTimer_->enabled()) retryTimer_->setEnabled(want);
}

void SalePresenter::applyStock(std::vector<offline::StockUpdate> updates) {
  if (!catalog_->loaded() || updates.empty()) return;
  catalog_->setProducts(offline::applyStockUpdates(catalog_->products(), updates), true);
  std::vector<std::string> ids;
  for (const auto& u : updates) ids.push_back(u.productId);
  catalog_->serverFiguresNow(ids);
  catalogChanged();
}

void SalePresenter::connectivityChanged(bool online) {
  liveStock_->update(deps_.session.branchId, online);
  if (online && state_.opened) spawn(reconnected());
  updateRetryTimer();
  changed();
}

Task<void> SalePresenter::reconnected() {
  std::weak_ptr<int> alive = alive_;
  auto sync = syncFromSaleScreen();
  co_await std::move(sync);
  if (alive.expired()) co_return;
  auto reload = reloadCatalog();
  co_await std::move(reload);
}

void SalePresenter::leaving() {
  if (draftRestored_) draft_->leaving();
}

// ---------------------------------------------------------------- messages, focus, publishing

void SalePresenter::showMessage(std::string text, std::optional<Clock::duration> clearAfter) {
  state_.message = std::move(text);
  changed();
  if (!clearAfter) return;
  // A timed clearing empties whatever is shown when it runs out.
  auto timer = std::make_shared<Timer>(deps_.executor);
  timer->expires_after(*clearAfter);
  std::weak_ptr<int> alive = alive_;
  timer->async_wait([this, alive, timer](boost::system::error_code ec) {
    if (ec || alive.expired()) return;
    state_.message.clear();
    changed();
  });
}

void SalePresenter::focusSearch() { ++focusRev_; }

void SalePresenter::draftChanged() {
  if (draftRestored_) draft_->changed();
}

void SalePresenter::changed() {
  PresenterBase::changed();
  // New results alone go out with this state, in the same flush: the page
  // paints them in the frame that shows the search text. Results for a new
  // catalog wait for it below.
  const bool resultsNow = resultsDirty_ && !catalogDirty_ && !patchDirty_;
  if (resultsNow) {
    resultsDirty_ = false;
    bridge().publish("saleResults", resultsState());
  }
  // The later turn still runs after such a publish: it catches results
  // ranked again later in this turn.
  if (!extrasQueued_ && (catalogDirty_ || patchDirty_ || resultsDirty_ || resultsNow)) publishExtrasLater();
  // After the later turn, so the states ahead start from what it sends.
  ahead_->restart(aheadKeys());
}

void SalePresenter::publishExtrasLater() {
  extrasQueued_ = true;
  std::weak_ptr<int> alive = alive_;
  asio::post(deps_.executor, [this, alive] {
    if (alive.expired()) return;
    extrasQueued_ = false;
    if (catalogDirty_) {
      catalogDirty_ = false;
      bridge().publish("saleCatalog", catalogState());
    }
    if (patchDirty_) {
      patchDirty_ = false;
      bridge().publish("saleCatalogPatch", catalogPatchState());
    }
    if (resultsDirty_) {
      resultsDirty_ = false;
      bridge().publish("saleResults", resultsState());
    }
  });
}

std::vector<std::string> SalePresenter::aheadKeys() const {
  // Nobody types a search this long; a dialog takes the keys.
  constexpr size_t kLongestSearch = 64;
  const std::string& text = state_.search;
  if (state_.loading || catalog_->products().empty() || dialogOpen() || text.size() > kLongestSearch) return {};
  std::vector<std::string> keys;
  // One fewer (a correction), then one more, the likeliest characters first.
  if (!text.empty()) {
    size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    keys.push_back(text.substr(0, end));
  }
  static constexpr std::string_view kNext[] = {"e", "a", "o", "s", "r", "n", "i", "d", "l", "c", "t", "u", "m",
                                               "p", "b", "g", "v", "y", "q", "h", "f", "z", "j", "ñ", "x", "k",
                                               "w", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  for (auto c : kNext) keys.push_back(text + std::string(c));
  if (!isBlank(text) && text.back() != ' ') keys.push_back(text + " ");
  return keys;
}

Json SalePresenter::statesForSearch(const std::string& text) {
  // As setSearch(text) would leave the screen, worked out and put back.
  const std::string search = state_.search;
  const auto results = state_.results;
  const auto count = state_.resultCount, offset = state_.resultOffset;
  const auto selected = state_.selected;
  const auto windowFirst = windowFirst_, windowSize = windowSize_;
  const auto ranking = ranking_;
  const auto selectedAt = selectedAt_;
  const bool resultsDirty = resultsDirty_;

  searchFor(text);
  Json states{{"sale", searchView()}, {"saleResults", resultsState()}};

  state_.search = search;
  state_.results = results;
  state_.resultCount = count;
  state_.resultOffset = offset;
  state_.selected = selected;
  windowFirst_ = windowFirst;
  windowSize_ = windowSize;
  ranking_ = ranking;
  selectedAt_ = selectedAt;
  resultsDirty_ = resultsDirty;
  return states;
}

Json SalePresenter::catalogRow(const CatalogProduct& p) const {
  const bool exact = canSeeExactStock(deps_.session.userRole, deps_.session.seeExactStock);
  // [id, name, stock label, barcode, price, stock level: 0 ok, 1 low, 2 out]
  std::string price = moneyText(p.salePrice);
  if (p.soldByWeight) price += "/kg";
  int level = p.stockInBranch <= 0 ? 2 : p.stockInBranch <= 5 ? 1 : 0;
  return Json::array({p.id, p.name, stockFigureText(p.stockInBranch, exact), p.barcode.value_or(""), std::move(price), level});
}

Json SalePresenter::catalogState() const {
  Json rows = Json::array();
  for (const auto& p : catalog_->products()) rows.push_back(catalogRow(p));
  return Json{{"version", catalogVersion_}, {"rows", std::move(rows)}};
}

Json SalePresenter::catalogPatchState() const {
  // [row number, row] for each row that differs from the catalog topic of that version.
  Json rows = Json::array();
  const auto& products = catalog_->products();
  for (size_t i : patchRows_)
    if (i < products.size()) rows.push_back(Json::array({i, catalogRow(products[i])}));
  return Json{{"version", catalogVersion_}, {"rows", std::move(rows)}};
}

Json SalePresenter::resultsState() const {
  Json rows = Json::array();
  for (auto i : state_.results) rows.push_back(i);
  return Json{{"version", catalogVersion_},
              {"ranking", ranking_},
              {"count", state_.resultCount},
              {"offset", state_.resultOffset},
              {"rows", std::move(rows)}};
}

Json SalePresenter::searchView() const {
  const auto& st = state_;
  const auto& products = catalog_->products();
  // What the result list shows when it has no rows.
  std::string listState = "results";
  if (st.loading && st.resultCount == 0) listState = "loading";
  else if (products.empty()) listState = "empty";
  else if (st.resultCount == 0) listState = "noMatch";
  std::string countText;
  {
    auto n = st.resultCount;
    countText = std::to_string(n) + " resultado" + (n == 1 ? "" : "s");
    auto trimmed = trimText(st.search);
    if (!trimmed.empty()) countText += " · “" + trimmed + "”";
  }
  const std::optional<size_t> selectedAt = selectedPosition();
  std::optional<size_t> selectedRow;
  if (selectedAt && *selectedAt >= st.resultOffset && *selectedAt - st.resultOffset < st.results.size())
    selectedRow = st.results[*selectedAt - st.resultOffset];
  else if (selectedAt)
    selectedRow = positionOfId(*st.selected);

  Json lines = Json::array();
  for (const auto& l : st.cart) {
    Json j{{"productId", l.productId}, {"name", l.name}, {"weighed", l.customPrice}, {"selected", st.selected == l.productId}};
    if (l.customPrice) j["detail"] = "Pesa · " + formatKilos(l.quantity) + " kg · " + moneyText(l.subtotal);
    else j["detail"] = moneyText(l.unitPrice) + " × " + formatNumberEsCl(l.quantity, 3);
    j["quantity"] = formatNumberEsCl(l.quantity, 3);
    j["total"] = moneyText(l.subtotal);
    lines.push_back(std::move(j));
  }
  return Json{{"search", st.search},
              {"list",
               Json{{"state", listState},
                    {"canOpenPanel", isSupervisorOrAbove(deps_.session.userRole)},
                    {"countText", countText},
                    {"selectedPosition", selectedAt ? Json(*selectedAt) : Json()},
                    {"selectedRow", selectedRow ? Json(*selectedRow) : Json()}}},
              {"selectedId", st.selected ? Json(*st.selected) : Json()},
              {"cart", Json{{"count", st.cart.size()}, {"lines", std::move(lines)}}}};
}

Json SalePresenter::viewState() const {
  const auto& st = state_;
  const auto& session = deps_.session;
  const bool online = deps_.connectivity.online();
  const auto& failed = failed_->view();
  const auto bindings = shortcuts();

  Json header{{"title", "Punto de venta"},
              {"offline", !online},
              {"savedCatalog", catalog_->fromCache() && online},
              {"pending", failed.pendingCount > 0 ? std::to_string(failed.pendingCount) + " pend." : ""},
              {"noRegister", st.noRegister},
              {"registerName", st.registerName},
              {"user", session.userFullName + " · " + roleLabel(session.userRole)}};

  Json failedJson{{"banner", failed.failedCount() > 0 && !st.failedPanelOpen ? offline::failedBannerText(failed.failedCount()) : ""},
                  {"panelOpen", st.failedPanelOpen}};
  Json entries = Json::array();
  auto when = [](const Json& r) {
    std::int64_t ms = 0;
    auto t = r.value("createdAt", Json());
    if (t.is_string() && parseIsoUtc(t.get<std::string>(), ms)) return formatLocalDateTime(ms);
    return std::string();
  };
  for (const auto& a : failed.failedActions)
    entries.push_back(Json{{"kind", "action"},
                           {"id", a.value("id", "")},
                           {"title", offline::failedEntryTitle(a, true, when(a))},
                           {"error", a.value("lastError", "")},
                           {"discardLabel", "Descartar y restaurar stock"}});
  for (const auto& s : failed.failedSales)
    entries.push_back(Json{{"kind", "sale"},
                           {"id", s.value("clientSaleId", "")},
                           {"title", offline::failedEntryTitle(s, false, when(s))},
                           {"error", s.value("lastError", "")},
                           {"discardLabel", "Descartar"}});
  failedJson["entries"] = std::move(entries);

  Json categories = Json::array();
  for (const auto& c : catalog_->categories())
    categories.push_back(Json{{"id", c.id}, {"name", c.name}, {"chosen", st.categoryId == c.id}});

  Json favorites = Json::array();
  for (const auto& id : st.favorites)
    if (const auto* p = product(id)) favorites.push_back(Json{{"id", id}, {"name", p->name}});

  double subtotal = 0;
  for (const auto& l : st.cart) subtotal += l.subtotal;
  Json searched = searchView();
  const auto extra = surcharges();
  const double total = subtotal + static_cast<double>(extra.totalExtra);
  std::string surchargeHint;
  if (!st.ownConsumption && extra.totalExtra > 0) {
    surchargeHint = "Incluye recargos";
    if (extra.cardExtra > 0) surchargeHint += " débito/crédito " + moneyText(static_cast<double>(extra.cardExtra));
    if (extra.cardExtra > 0 && extra.creditExtra > 0) surchargeHint += " +";
    if (extra.creditExtra > 0) surchargeHint += " crédito " + moneyText(static_cast<double>(extra.creditExtra));
  }

  Json payment = nullptr;
  if (!st.ownConsumption) {
    Json methods = Json::array();
    for (const char* code : {method::kCash, method::kDebit, method::kCredit, method::kTransfer, method::kOther})
      methods.push_back(Json{{"code", code}, {"name", methodLabel(code)}, {"key", paymentButtonKey(code, bindings)},
                             {"chosen", st.paymentMethod == code}});
    payment = Json{{"methods", std::move(methods)},
                   {"breakdownLabel", st.paymentMethod == method::kOther && st.breakdown
                                          ? paymentLabel(method::kOther, st.breakdown) + " · editar"
                                          : ""},
                   {"printOnConfirm", st.printOnConfirm},
                   {"showReceived", st.showReceived},
                   {"receivedField", st.showReceived && st.paymentMethod == method::kCash},
                   {"receivedText", st.receivedText},
                   {"change", !isBlank(st.receivedText)
                                  ? "Vuelto: " + moneyText(std::max(0.0, parseReceivedAmount(st.receivedText) - total))
                                  : ""}};
  }

  Json weight = nullptr;
  if (st.weight) {
    const auto* p = product(st.weight->productId);
    std::string name = p ? p->name : "";
    double price = p ? p->salePrice : 0;
    std::string info = name;
    if (price > 0) info += " · " + moneyText(price) + "/kg";
    info += ". El inventario se descuenta en kilos (monto ÷ precio/kg).";
    double amount = wholeNumber(st.weight->amountText);
    weight = Json{{"title", "Monto de la pesa"},
                  {"info", info},
                  {"approx", price > 0 && amount > 0 ? "≈ " + formatKilos(kilosFromAmount(amount, price)) + " kg" : ""},
                  {"amount", st.weight->amountText}};
  }

  Json removal = nullptr;
  if (st.removal) removal = Json{{"productId", st.removal->productId}, {"name", st.removal->name}};

  Json printArea = nullptr;
  if (const auto& t = printJob_->ticket()) printArea = Json{{"text", layoutReceipt(*t)}, {"width", t->receiptWidth}};

  return Json{
      {"branchId", session.branchId},
      {"header", std::move(header)},
      {"failed", std::move(failedJson)},
      {"message", st.message},
      {"search", std::move(searched["search"])},
      {"searchRev", searchRev_},
      {"focusRev", focusRev_},
      {"categories", std::move(categories)},
      {"favorites", std::move(favorites)},
      {"favoriteIds", st.favorites},
      {"list", std::move(searched["list"])},
      {"selectedId", std::move(searched["selectedId"])},
      {"cart", std::move(searched["cart"])},
      {"total", st.ownConsumption ? "—" : moneyText(total)},
      {"totalHint", st.ownConsumption ? "Modo consumo propio · sin cobro" : surchargeHint},
      {"ownConsumption", st.ownConsumption},
      {"payment", std::move(payment)},
      {"confirm",
       Json{{"label", st.saving ? "Confirmando…" : st.ownConsumption ? "Confirmar consumo" : "Confirmar venta"},
            {"disabled", st.cart.empty() || st.saving},
            {"keysConfirm", !st.cart.empty() && !st.saving && !st.ownConsumption},
            {"ownConsumptionDisabled", st.saving}}},
      {"shortcutHint", shortcutHint(bindings)},
      {"keysHint", kKeysHint},
      {"reprint", st.lastTicket.has_value()},
      {"drawer", deps_.drawer && deps_.drawer->available()},
      {"weight", std::move(weight)},
      {"removal", std::move(removal)},
      {"mixed", st.mixedOpen ? mixed_.viewState() : Json()},
      {"dialogOpen", dialogOpen()},
      {"printArea", std::move(printArea)},
      {"saving", st.saving},
  };
}

// ---------------------------------------------------------------- intents

void SalePresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  bridge::Intents<SalePresenter> intents(table, bridge, "sale");
  auto add = [&intents](std::string name, std::vector<bridge::ArgSpec> args, std::function<void(SalePresenter&, const Json&)> fn) {
    intents.add(name, std::move(args), [fn](SalePresenter& s, const Json& a) { fn(s, a); });
  };
  auto text = [](const Json& a, const char* key) { return a.at(key).get<std::string>(); };
  const bridge::ArgSpec productId{"productId", ArgType::String};

  add("setSearch", {{"text", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.setSearch(text(a, "text")); });
  add("chooseCategory", {{"categoryId", ArgType::StringOrNull}}, [](SalePresenter& s, const Json& a) {
    const auto& c = a.at("categoryId");
    s.chooseCategory(c.is_string() ? std::optional<std::string>(c.get<std::string>()) : std::nullopt);
  });
  add("toggleFavorite", {productId}, [text](SalePresenter& s, const Json& a) { s.toggleFavorite(text(a, "productId")); });
  add("addProduct", {productId}, [text](SalePresenter& s, const Json& a) { s.addProductById(text(a, "productId")); });
  add("selectProduct", {productId}, [text](SalePresenter& s, const Json& a) { s.selectProduct(text(a, "productId")); });
  add("showRows", {{"first", ArgType::Integer}, {"last", ArgType::Integer}}, [](SalePresenter& s, const Json& a) {
    auto at = [&a](const char* k) { return static_cast<size_t>(std::max<std::int64_t>(0, a.at(k).get<std::int64_t>())); };
    s.showRows(at("first"), at("last"));
  });
  add("openWebPanel", {}, [](SalePresenter& s, const Json&) { s.openWebPanel(); });
  add("adjustLine", {productId, {"delta", ArgType::Integer}}, [text](SalePresenter& s, const Json& a) {
    const auto delta = integerOf<std::int64_t>(a.at("delta"));
    s.adjustLine(text(a, "productId"), delta && *delta < 0 ? -1 : 1);
  });
  add("editWeight", {productId}, [text](SalePresenter& s, const Json& a) { s.editWeight(text(a, "productId")); });
  add("askRemoval", {productId}, [text](SalePresenter& s, const Json& a) { s.askRemoval(text(a, "productId")); });
  add("confirmRemoval", {}, [](SalePresenter& s, const Json&) { s.confirmRemoval(); });
  add("cancelRemoval", {}, [](SalePresenter& s, const Json&) { s.cancelRemoval(); });
  add("setWeightAmount", {{"text", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.setWeightAmount(text(a, "text")); });
  add("confirmWeight", {}, [](SalePresenter& s, const Json&) { s.confirmWeight(); });
  add("cancelWeight", {}, [](SalePresenter& s, const Json&) { s.cancelWeight(); });
  add("key", {{"key", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.key(text(a, "key")); });
  add("scan", {{"code", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.spawn(s.scanned(text(a, "code"))); });
  add("searchEnter", {{"text", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.spawn(s.searchEnter(text(a, "text"))); });
  add("setPaymentMethod", {{"method", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.setPaymentMethod(text(a, "method")); });
  add("editBreakdown", {}, [](SalePresenter& s, const Json&) { s.editBreakdown(); });
  add("setMixedField", {{"method", ArgType::String}, {"text", ArgType::String}},
      [text](SalePresenter& s, const Json& a) { s.setMixedField(text(a, "method"), text(a, "text")); });
  add("fillMixedRest", {{"method", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.fillMixedRest(text(a, "method")); });
  add("confirmMixed", {}, [](SalePresenter& s, const Json&) { s.spawn(s.confirmMixed()); });
  add("cancelMixed", {}, [](SalePresenter& s, const Json&) { s.cancelMixed(); });
  add("setPrintOnConfirm", {{"on", ArgType::Bool}}, [](SalePresenter& s, const Json& a) { s.setPrintOnConfirm(a.at("on").get<bool>()); });
  add("setShowReceived", {{"on", ArgType::Bool}}, [](SalePresenter& s, const Json& a) { s.setShowReceived(a.at("on").get<bool>()); });
  add("setReceivedText", {{"text", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.setReceivedText(text(a, "text")); });
  add("toggleOwnConsumption", {}, [](SalePresenter& s, const Json&) { s.toggleOwnConsumption(); });
  add("confirm", {}, [](SalePresenter& s, const Json&) { s.spawn(s.confirmSale()); });
  add("reprint", {}, [](SalePresenter& s, const Json&) { s.reprint(); });
  add("openDrawer", {}, [](SalePresenter& s, const Json&) { s.spawn(s.openDrawer()); });
  add("afterPrint", {}, [](SalePresenter& s, const Json&) { s.afterPrint(); });
  add("leaving", {}, [](SalePresenter& s, const Json&) { s.leaving(); });
  add("openFailedPanel", {{"open", ArgType::Bool}}, [](SalePresenter& s, const Json& a) { s.openFailedPanel(a.at("open").get<bool>()); });
  add("retryFailed", {{"kind", ArgType::String}, {"id", ArgType::String}},
      [text](SalePresenter& s, const Json& a) { s.spawn(s.retryFailed(text(a, "kind"), text(a, "id"))); });
  add("discardFailed", {{"kind", ArgType::String}, {"id", ArgType::String}},
      [text](SalePresenter& s, const Json& a) { s.spawn(s.discardFailed(text(a, "kind"), text(a, "id"))); });
}

}  // namespace tallix::pos
