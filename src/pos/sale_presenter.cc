/*
 * Runs the sale screen: answers taps, typed text, keys and scanned codes, and publishes the state
 * that results. Handlers change the state through edit(), mark the draft or the search results
 * where these are affected, and finish with changed(), which sends pending results and restarts
 * the states prepared for the next keystroke. New product lists pass through catalogChanged(),
 * which brings the id order and the ranking in step. The constructor wires the helpers and starts
 * the opening steps; until these have dealt with the stored draft, draft marks are ignored.
 */
#include "pos/sale_presenter.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "services/preferences.h"
#include "services/catalog_api.h"
#include "pos/catalog_search.h"
#include "domain/roles.h"
#include "pos/sale_cart.h"
#include "pos/sale_cart_rules.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::pos {

namespace {
bool isBlank(const std::string& s) { return trimText(s).empty(); }
}  // namespace

// The base class is initialised first, so it reads deps before deps_ moves from it. Callbacks for
// timers, live updates and connectivity are wrapped in guard() or hold alive(), since they may
// fire after the screen is gone.
SalePresenter::SalePresenter(SalePresenterDeps deps)
    : Presenter(deps.bridge, deps.executor, "sale"), deps_(std::move(deps)) {
  const auto& branchId = deps_.session.branchId;
  auto apiRequest = deps_.apiRequest;
  ApiGet get = [apiRequest](std::string path) { return apiRequest(std::move(path), core::ApiOptions{}); };
  catalog_ = std::make_unique<BranchCatalog>(
      deps_.executor, BranchCatalog::Deps{get, catalogStoreOf(deps_.store.db()), deps_.log, deps_.systemOnline});
  failed_ = std::make_unique<offline::FailedWork>(offline::FailedWorkDeps{
      deps_.store, deps_.sales, deps_.actions, deps_.systemOnline, [this, alive = alive()]() -> Task<void> {
        // Not a coroutine itself: its captures must not be needed after a suspension.
        if (!alive) return tallix::sleepFor(Clock::duration{0});
        return reloadCatalog();
      }});
  ahead_ = std::make_unique<bridge::AheadStates>(deps_.bridge, deps_.executor, "saleAhead",
                                                 std::vector<std::string>{"sale", "saleResults"},
                                                 [this](const std::string& text) { return statesForSearch(text); });
  // Supplies the content of a draft when the autosave wants it. openingSteps() reads the same
  // fields back, so a field added here needs its counterpart there.
  draft_ = std::make_unique<offline::DraftAutosave>(deps_.executor, deps_.store, branchId, [this] {
    const auto& st = state();
    offline::DraftContent d;
    for (const auto& l : st.cart) d.cart.push_back(l.toJson());
    d.paymentMethod = st.paymentMethod;
    d.receivedAmount = st.receivedText;
    d.consumoPropio = st.ownConsumption;
    d.search = st.search;
    d.categoryId = st.categoryId.value_or("");
    return d;
  });
  liveStock_ = std::make_unique<offline::LiveStock>(
      deps_.liveStock, guard([this](std::vector<offline::StockUpdate> u) { applyStock(std::move(u)); }));
  retryTimer_ = std::make_unique<offline::OnlineRunner>(deps_.executor, deps_.systemOnline,
                                                        guard([this] { spawn(syncFromSaleScreen()); }));
  printJob_ = std::make_unique<PrintJob>(PrintJob::Deps{
      deps_.executor, deps_.printReceiptText, deps_.desktopShell, guard([this](const std::string& text) {
        if (!deps_.openPrintDialog) return;
        int width = printJob_->ticket() ? printJob_->ticket()->receiptWidth : 58;
        deps_.openPrintDialog(text, width);
      }),
      guard([this] { changed(); })});
  own(deps_.connectivity.onChange(guard([this](bool online) { connectivityChanged(online); })));
  // Must exist before openingSteps() is spawned, as that coroutine copies the pointer when it
  // starts.
  openedEvent_ = std::make_shared<Event>(deps_.executor);
  spawn(openingSteps());
  changed();
}

Task<void> SalePresenter::opened() {
  auto ev = openedEvent_;
  co_await ev->wait();
}

// ---------------------------------------------------------------- catalog panel

const CatalogProduct* SalePresenter::product(const std::string& id) const {
  // The result points into the catalog's own list and is good only until that list changes; a
  // caller that goes on to change it needs a copy, as addToCart() makes. Null means the id is
  // unknown.
  const auto& products = catalog_->products();
  // The order follows catalogChanged(); a list changed in between is searched.
  if (auto at = ids_.find(products, id)) return &products[*at];
  for (const auto& p : products)
    if (p.id == id) return &p;
  return nullptr;
}

CartLine* SalePresenter::line(const std::string& productId) { return findLine(edit().cart, productId); }

void SalePresenter::catalogChanged() {
  // The id order is renewed here, so each change of the catalog's list has to be followed by this
  // call; product() merely gets slower without it, but the results would show the old list.
  ids_.keepInStep(catalog_->products());
  edit().rank(*catalog_, false);
  searchChanged();
  changed();
}

void SalePresenter::takeProducts(std::vector<CatalogProduct> products) {
  catalog_->setProducts(std::move(products), false);
  catalogChanged();
}

void SalePresenter::showRows(size_t first, size_t last) {
  if (!edit().showRows(first, last, *catalog_)) return;
  searchChanged();
  changed();
}

void SalePresenter::setSearch(std::string text) {
  if (text == state().search) return;
  edit().searchFor(std::move(text), *catalog_);
  searchChanged();
  draftChanged();
  changed();
}

void SalePresenter::chooseCategory(std::optional<std::string> categoryId) {
  // An empty id means no category, matching the draft, which stores the absence of one as empty
  // text.
  if (categoryId && categoryId->empty()) categoryId.reset();
  auto& st = edit();
  st.categoryId = std::move(categoryId);
  st.rank(*catalog_);
  searchChanged();
  draftChanged();
  focusSearch();
  changed();
}

void SalePresenter::toggleFavorite(const std::string& productId) {
  edit().favorites = pos::toggleFavorite(deps_.prefs, deps_.session.branchId, productId);
  changed();
}

void SalePresenter::addProductById(const std::string& productId) {
  if (const auto* p = product(productId)) addToCart(*p);
}

void SalePresenter::selectProduct(const std::string& productId) {
  edit().selected = productId;
  changed();
}

void SalePresenter::openWebPanel() {
  if (deps_.openWebPanel) deps_.openWebPanel();
}

// ---------------------------------------------------------------- cart

void SalePresenter::addToCart(const CatalogProduct& productIn, double q, std::optional<double> amount) {
  const CatalogProduct p = productIn;  // the catalog may change below
  auto& st = edit();
  // There are three outcomes. askWeight opens the dialog, and confirmWeight() comes back here with
  // an amount; a product not taken up shows its notice, if it has one, and leaves search and
  // selection alone; otherwise the search is emptied for the next product.
  const auto added = addProduct(st.cart, p, q, amount);
  if (added.askWeight) {
    st.weight = WeightDialog{p.id, "", ""};
    changed();
    return;
  }
  if (!added.takenUp) {
    if (added.notice) showMessage(added.notice->text, added.notice->clearAfter);
    return;
  }
  // Cleared before the notice is shown, or the notice would be wiped with the old message.
  st.message.clear();
  if (added.notice) showMessage(added.notice->text, added.notice->clearAfter);
  if (!st.search.empty()) {
    st.search.clear();
    ++searchRev_;
    st.rank(*catalog_);
    searchChanged();
  }
  st.selected = p.id;
  focusSearch();
  draftChanged();
  changed();
}

void SalePresenter::setLineQuantity(const std::string& productId, double q) {
  const auto* p = product(productId);
  if (!p) return;
  // Only Set marks the draft. A removal waits for the answer to its dialog, and too large a
  // quantity gives just a message.
  switch (setQuantity(edit().cart, *p, q)) {
    case QuantityChange::AskRemoval: askRemoval(productId); return;
    case QuantityChange::TooMuch: showMessage("Stock insuficiente: " + p->name, std::nullopt); return;
    case QuantityChange::NoLine: return;
    case QuantityChange::Set:
      draftChanged();
      changed();
      return;
  }
}

void SalePresenter::adjustLine(const std::string& productId, int delta) {
  auto* l = line(productId);
  if (!l) return;
  // A line with a custom price is not stepped by units: minus asks to remove it and plus opens its
  // amount for editing. Other lines are stepped, so quantity 2 with delta -1 asks
  // setLineQuantity() for 1.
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
  // Opens filled with the line's present amount, whereas addToCart() opens the dialog blank.
  edit().weight = WeightDialog{productId, std::to_string(wholePesos(l->subtotal)), ""};
  changed();
}

void SalePresenter::askRemoval(const std::string& productId) {
  std::string name;
  // The name in the cart comes first and the catalog's stands in when there is no such line; with
  // neither, no dialog opens.
  if (const auto* l = line(productId)) name = l->name;
  else if (const auto* p = product(productId)) name = p->name;
  else return;
  edit().removal = RemovalDialog{productId, name};
  changed();
}

void SalePresenter::confirmRemoval() {
  if (!state().removal) return;
  auto& st = edit();
  // Copied before reset() destroys the dialog that holds it, as the erase below still needs it.
  auto id = st.removal->productId;
  st.removal.reset();
  std::erase_if(st.cart, [&](const CartLine& l) { return l.productId == id; });
  focusSearch();
  draftChanged();
  changed();
}

void SalePresenter::cancelRemoval() {
  edit().removal.reset();
  focusSearch();
  changed();
}

// ---------------------------------------------------------------- weight dialog

void SalePresenter::setWeightAmount(const std::string& typed) {
  if (!state().weight) return;
  edit().weight->amountText = onlyDigits(typed);
  changed();
}

void SalePresenter::confirmWeight() {
  if (!state().weight) return;
  const double amount = wholeNumber(state().weight->amountText);
  // A zero amount keeps the dialog open with a message, so no line is added for nothing.
  if (amount == 0) {
    showMessage("Ingresa el monto de la pesa", std::nullopt);
    return;
  }
  // Copied out before the dialog is reset. If the product has left the catalog meanwhile, the
  // dialog closes and nothing is added.
  auto id = state().weight->productId;
  edit().weight.reset();
  changed();
  if (const auto* p = product(id)) addToCart(*p, 1, amount);
}

void SalePresenter::cancelWeight() {
  edit().weight.reset();
  focusSearch();
  changed();
}

// ---------------------------------------------------------------- keys

void SalePresenter::key(const std::string& k) {
  if (dialogOpen()) return;
  const auto& st = state();
  // confirmSale() repeats the cart and saving checks but would let own consumption through; the
  // keys refuse it here, so a payment shortcut can't book one.
  auto canConfirm = [&] { return !st.cart.empty() && !st.saving && !st.ownConsumption; };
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
    const bool cartList = !st.cart.empty() && isBlank(st.search);
    const size_t n = cartList ? st.cart.size() : st.resultCount;
    if (n == 0) return;
    // A position of n, one past the last row, stands for nothing selected in this list.
    size_t pos = n;
    if (cartList) {
      for (size_t i = 0; i < n && st.selected; ++i)
        if (st.cart[i].productId == *st.selected) {
          pos = i;
          break;
        }
    } else if (auto at = st.selectedPosition(*catalog_, ids_)) {
      pos = *at;
    }
    const bool down = k == "down";
    // With nothing selected, down starts at the first row and up at the last. Otherwise the ends
    // join: with 5 rows, down from 4 gives (4 + 1) % 5 = 0 and up from 0 gives (0 + 5 - 1) % 5 =
    // 4. Adding n first keeps the unsigned subtraction from going below zero.
    if (pos == n) pos = down ? 0 : n - 1;
    else pos = down ? (pos + 1) % n : (pos + n - 1) % n;
    if (cartList) edit().selected = st.cart[pos].productId;
    else edit().selectAt(pos, st.resultIdAt(pos, *catalog_));
    changed();
    return;
  }
  if (k == "plus" || k == "minus") {
    if (!st.selected) return;
    // Copied, because addToCart() sets the selection anew. Both keys adjust a line already in the
    // cart; for a product outside it, plus adds it and minus does nothing.
    const auto id = *st.selected;
    if (line(id)) {
      adjustLine(id, k == "plus" ? 1 : -1);
      return;
    }
    if (k != "plus") return;
    if (const auto* p = product(id)) addToCart(*p);
  }
}

Task<void> SalePresenter::scanned(std::string code) {
  code = trimText(code);
  if (code.empty()) co_return;
  // The code appears in the search before it is resolved. addToCart() clears it when the product
  // is taken up, while an unknown code stays there for the cashier to see.
  if (state().search != code) {
    auto& st = edit();
    st.search = code;
    st.rank(*catalog_);
    searchChanged();
  }
  ++searchRev_;
  focusSearch();
  draftChanged();
  changed();
  const size_t known = catalog_->products().size();
  auto resolve = step(catalog_->resolveScannedCode(code));
  auto outcome = co_await std::move(resolve);
  if (outcome.product) {
    // A lookup on the server added the product to the catalog; a local find
    // leaves the list as it is.
    if (catalog_->products().size() != known) catalogChanged();
    addToCart(*outcome.product);
  } else if (outcome.message) {
    showMessage(*outcome.message, kShortMessage);
  }
}

Task<void> SalePresenter::searchEnter(std::string text) {
  // The text that came with Enter is applied first, so the results below belong to it even if its
  // last change had not arrived. An exact barcode in the catalog wins, then the result list; a
  // barcode the catalog lacks goes on to scanned().
  setSearch(text);
  const std::string code = trimText(text);
  if (!code.empty()) {
    if (auto i = findByBarcodeIndex(catalog_->products(), code)) {
      addToCart(catalog_->products()[*i]);
      co_return;
    }
  }
  const auto& st = state();
  // Text shaped like a barcode is not answered from the result list, whose first row could be a
  // different product.
  if (st.resultCount > 0 && !looksLikeBarcode(code)) {
    // The selected product when it is among the results, else the first.
    addProductById(st.selectedPosition(*catalog_, ids_) ? *st.selected : st.resultIdAt(0, *catalog_));
    co_return;
  }
  if (looksLikeBarcode(code)) {
    auto scan = step(scanned(code));
    co_await std::move(scan);
  }
}

// ---------------------------------------------------------------- failed work

void SalePresenter::openFailedPanel(bool open) {
  edit().failedPanelOpen = open;
  changed();
}

void SalePresenter::leaving() {
  if (draftRestored_) draft_->leaving();
}

// ---------------------------------------------------------------- messages, focus, publishing

void SalePresenter::showMessage(std::string text, std::optional<Clock::duration> clearAfter) {
  edit().message = std::move(text);
  changed();
  if (!clearAfter) return;
  // A timed clearing empties whatever is shown when it runs out.
  after(*clearAfter, [this] {
    edit().message.clear();
    changed();
  });
}

// Only raises the revision; the callers follow it with changed(), which is what sends it out.
void SalePresenter::focusSearch() { ++focusRev_; }

void SalePresenter::draftChanged() {
  if (draftRestored_) draft_->changed();
}

// Only a mark: changed() does the sending, so several marks within one handler publish the results
// once.
void SalePresenter::searchChanged() { resultsDirty_ = true; }

void SalePresenter::changed() {
  PresenterBase::changed();
  // New results go out with this state, in the same flush: the page paints
  // them in the frame that shows the search text.
  if (resultsDirty_) {
    resultsDirty_ = false;
    bridge().publish("saleResults", resultsState());
  }
  // Restarted on each change, as states prepared from the previous one would now be out of date.
  ahead_->restart(aheadKeys());
}

// Lists the texts whose results are worth preparing, best first: for "pan" these are "pa", then
// "pane", "pana" and so on, and "pan " at the end. While loading, with no products, under a dialog
// or beyond the length limit the list is empty.
std::vector<std::string> SalePresenter::aheadKeys() const {
  // Nobody types a search this long; a dialog takes the keys.
  constexpr size_t kLongestSearch = 64;
  const std::string& text = state().search;
  if (state().loading || catalog_->products().empty() || dialogOpen() || text.size() > kLongestSearch) return {};
  std::vector<std::string> keys;
  // One fewer (a correction), then one more, the likeliest characters first.
  if (!text.empty()) {
    // Cuts a whole character, not a byte, by stepping back over UTF-8 continuation bytes. In "añ",
    // 3 bytes long, end starts at 2 inside the ñ, moves to 1 and leaves "a"; stopping at 2 would
    // leave broken text.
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

Json SalePresenter::statesForSearch(const std::string& text) const {
  // As setSearch(text) would leave the screen: the same search, on a copy.
  SaleSearch next = state();
  // Has to remain the call that setSearch() makes, or a prepared state would show other results
  // than typing the same text does.
  next.searchFor(text, *catalog_);
  // The rows a tall list shows at once: some forty keys' worth go out per key,
  // and the core's own results, with the rest, follow.
  constexpr size_t kAheadRows = 30;
  // The two keys are the topic names given to AheadStates in the constructor and must match them.
  return Json{{"sale", searchView(next)}, {"saleResults", resultsState(next, kAheadRows)}};
}

}  // namespace tallix::pos
