/*
 * Records goods a branch uses itself: the user finds a product by text or code, enters a quantity
 * and a reason, and submit() sends a stock action that is either answered by the server or queued
 * locally. Products come from the branch's local catalog copy, with the server asked first for
 * text searches and second for codes. Because the tasks suspend while the user goes on working,
 * counters mark what is outdated: listGeneration_ guards the product list, searchGeneration_ the
 * waiting searches and successGeneration_ the success banner. view() turns the state into what the
 * page shows.
 */
#include "backoffice/consumption_presenter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bridge/attempt.h"
#include "services/catalog_api.h"
#include "pos/catalog_search.h"
#include "domain/roles.h"
#include "domain/stock_arithmetic.h"
#include "runtime/checked_integer.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::backoffice {

namespace {

std::vector<pos::CatalogProduct> firstResults(std::vector<pos::CatalogProduct> products) {
  if (products.size() > kConsumptionResults) products.resize(kConsumptionResults);
  return products;
}

// The entered quantity rounded down, at least 1 (also when empty); none for
// what is not a number or lies beyond what a record holds.
std::optional<std::int64_t> consumedQuantity(const std::string& typed) {
  // A comma counts as the decimal point: "2,7" becomes 2.7 and gives 2, while "0" and "-3" are
  // raised to 1. "3kg" and "1,234.5" give none, since strtod stops before the end of the text.
  std::string t = trimText(typed);
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty()) return 1;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  const auto whole = toInteger<std::int64_t>(std::floor(v), kRecordNumberLimit);
  if (!whole) return std::nullopt;
  return std::max<std::int64_t>(1, *whole);
}

}  // namespace

pos::ApiGet ConsumptionPresenter::apiGet() const {
  // The callback is copied into the closure, so a request does not reach back into deps_.
  return [api = deps_.api](std::string path) { return api(std::move(path), core::ApiOptions{}); };
}

ConsumptionPresenter::ConsumptionPresenter(ConsumptionPresenterDeps deps)
    : Presenter(deps.bridge, deps.executor, "consumption"), deps_(std::move(deps)) {
  spawn(loadCopy());
}

// Reads the branch's catalog copy into the list. A failed read is logged, a missing copy is not,
// and in both cases the present list stays as it is.
Task<void> ConsumptionPresenter::loadCopy() {
  // A list this screen changed meanwhile (a consumption, a branch) is newer than what was read.
  const auto generation = listGeneration_;
  auto load = bridge::attempt(step(deps_.db.loadBranchCatalog(deps_.session.branchId)));
  auto record = co_await std::move(load);
  if (!record) deps_.log.logEvent("warn", "sale", "Consumo: no se pudo leer el catálogo local");
  // The order matters: the outer result is checked before the optional inside it, and that before
  // its contents. The last test drops an outdated read: if it began at generation 4 and a
  // consumption raised the counter to 5, its stock figures would undo the subtraction.
  if (!record || !*record.value || !(*record.value)->is_object() || generation != listGeneration_) co_return;
  const Json& copy = **record.value;
  auto products = pos::productsFromJson(copy.value("products", Json::array()));
  // Products the server found by code stay, as the copy does not hold them.
  for (const auto& mine : state().products)
    if (std::none_of(products.begin(), products.end(), [&](const pos::CatalogProduct& p) { return p.id == mine.id; }))
      products.push_back(mine);
  edit().products = std::move(products);
  edit().categories = pos::categoriesFromJson(copy.value("categories", Json::array()));
}

void ConsumptionPresenter::setActive(bool active) {
  if (!active) return;
  ++focusRev_;
  // Needed because focusRev_ is sent by view() but lies outside the state that edit() changes.
  changed();
  // The sale screen keeps the branch's copy current (the server's catalog, live
  // stock, its sales): shown again, this screen follows it.
  spawn(loadCopy());
}

void ConsumptionPresenter::setSession(core::DesktopSession session) {
  deps_.session = std::move(session);
  // Raised before the new load starts, so that a read still under way for the previous branch is
  // discarded while the new one, which takes the raised value, is accepted. The session must also
  // be replaced first, as loadCopy reads the branch from it.
  ++listGeneration_;
  auto& st = edit();
  st.products.clear();
  st.categories.clear();
  st.error.clear();
  st.success.clear();
  clearForm();
  spawn(loadCopy());
}

void ConsumptionPresenter::setSearch(std::string text) {
  edit().search = std::move(text);
  // Raised even for blank text, which stops a search still in its wait. Typing "c", "ca", "caf"
  // quickly starts three waits, and only the last finds its number unchanged and goes on.
  auto generation = ++searchGeneration_;
  if (trimText(state().search).empty()) {
    edit().results.clear();
    return;
  }
  spawn(searchAfterWait(generation));
}

Task<void> ConsumptionPresenter::searchAfterWait(std::uint64_t generation) {
  auto wait = sleep(kConsumptionSearchWait);
  co_await std::move(wait);
  if (generation != searchGeneration_) co_return;
  // A copy, because the user may change the search text while the request is under way.
  const std::string query = state().search;
  // A failed request is not reported: control falls through to the search in the local list, just
  // as when offline.
  if (deps_.systemOnline()) {
    auto request = bridge::attempt(step(pos::fetchBranchProducts(apiGet(), deps_.session.branchId, query)));
    auto found = co_await std::move(request);
    if (found) {
      // Searches may overlap: each answer replaces the results when it arrives.
      edit().results = firstResults(std::move(*found.value));
      edit().error.clear();
      co_return;
    }
  }
  if (state().products.empty()) {
    // The copy may have come after this screen was made (a new PC).
    auto load = loadCopy();
    co_await std::move(load);
    if (generation != searchGeneration_) co_return;
  }
  edit().results = firstResults(pos::searchCatalog(state().products, query));
}

Task<void> ConsumptionPresenter::searchEnter(std::string text) {
  std::string code = trimText(text);
  // Four characters or more are taken as a code, even when a single result is listed. Shorter
  // text, such as "pan", picks the result if it is the only one and otherwise does nothing.
  if (charCount(code) >= 4) {
    auto look = lookUpCode(std::move(code));
    co_await std::move(look);
  } else if (state().results.size() == 1) {
    choose(state().results.front());
  }
}

Task<void> ConsumptionPresenter::scanned(std::string code) {
  code = trimText(code);
  // The same minimum as in searchEnter, but a shorter scan is dropped and never picks a listed
  // result.
  if (charCount(code) < 4) co_return;
  auto look = lookUpCode(std::move(code));
  co_await std::move(look);
}

Task<void> ConsumptionPresenter::lookUpCode(std::string code) {
  if (state().products.empty()) {
    auto load = loadCopy();
    co_await std::move(load);
  }
  // The local list is tried first, so a known code needs no request and works offline.
  if (auto found = pos::findByBarcode(state().products, code)) {
    choose(*found);
    co_return;
  }
  if (deps_.systemOnline()) {
    auto request = step(pos::fetchProductByBarcode(apiGet(), deps_.session.branchId, code));
    auto product = co_await std::move(request);
    if (product) {
      // Added to this screen's list only; the cached catalog is not written.
      auto& list = edit().products;
      // Replacing an entry with the same id keeps the list free of duplicates and takes over the
      // server's newer figures.
      auto same = std::find_if(list.begin(), list.end(), [&](const pos::CatalogProduct& p) { return p.id == product->id; });
      if (same != list.end()) *same = *product;
      else list.push_back(*product);
      choose(*product);
      co_return;
    }
  }
  edit().error = "Código no encontrado: " + code;
}

// An id that is no longer among the results, for instance after a newer search replaced them, is
// ignored.
void ConsumptionPresenter::select(const std::string& productId) {
  for (const auto& p : state().results)
    if (p.id == productId) return choose(p);
}

// The results are left in place: product may be a reference into them, and view() marks the chosen
// row there. Raising the search counter stops a waiting search from running with the emptied text.
void ConsumptionPresenter::choose(const pos::CatalogProduct& product) {
  auto& st = edit();
  st.selected = product;
  st.search.clear();
  ++searchGeneration_;
  st.error.clear();
  // Filled rather than assigned a literal: GCC 12 at -O3 sees a false overlap in the latter.
  st.quantity.assign(1, '1');
}

void ConsumptionPresenter::setQuantity(std::string typed) {
  // The text is kept as typed and interpreted in submit(). Changes are refused while saving, so
  // the form keeps showing what was sent.
  if (state().selected && !state().saving) edit().quantity = std::move(typed);
}

void ConsumptionPresenter::setReason(const std::string& typed) {
  if (state().selected && !state().saving) edit().reason = std::string(firstChars(typed, kConsumptionReasonMax));
}

// Leaves error and success alone, since submit() sets its success message before calling this.
void ConsumptionPresenter::clearForm() {
  auto& st = edit();
  st.selected.reset();
  st.quantity.assign(1, '1');  // not a literal: see choose()
  st.reason.clear();
  st.search.clear();
  st.results.clear();
  ++searchGeneration_;
  ++focusRev_;
}

Task<void> ConsumptionPresenter::submit() {
  if (!state().selected || state().saving) co_return;
  // Copied along with the branch id below, because the selection and the session can change while
  // the action is being sent.
  const pos::CatalogProduct product = *state().selected;
  const auto units = consumedQuantity(state().quantity);
  if (!units) {
    edit().error = "Error al registrar consumo";
    co_return;
  }
  const double quantity = static_cast<double>(*units);
  // Taking the whole stock is allowed: with 3 in the branch, 3 passes and 4 is refused. The check
  // uses the figure held when the product was chosen.
  if (product.stockInBranch < quantity) {
    edit().error = "Stock insuficiente: " + product.name;
    co_return;
  }
  const std::vector<pos::StockLevel> items{{product.id, quantity}};
  const std::string branchId = deps_.session.branchId;
  Json action = offline::makeConsumptionAction(branchId, items, state().reason);
  // Set before the first suspension, so a second submit arriving in the meantime returns at the
  // top.
  edit().saving = true;
  edit().error.clear();
  auto submit = bridge::attempt(step(deps_.actions.submitStockAction(std::move(action))));
  auto sent = co_await std::move(submit);
  if (!sent) {
    // Rethrown to tell a failure of the local database from one of the request. The form is not
    // cleared on either, so the user can try again without typing it anew.
    try {
      std::rethrow_exception(sent.failure);
    } catch (const offline::OfflineDbError&) {
      edit().error = "No se pudo guardar el consumo propio.";
    } catch (...) {
      edit().error = core::apiErrorMessageOr(sent.failure, "Error al registrar consumo");
    }
    edit().saving = false;
    co_return;
  }
  // Delivered or queued, the goods have left: the local stock drops now
  // (unless the branch changed meanwhile: then the list is another branch's).
  if (deps_.session.branchId == branchId) {
    ++listGeneration_;
    edit().products = pos::subtractSoldStock(state().products, items);
    // Just the consumed product is written back, not the whole list. A failure here is only
    // logged, because the consumption itself has already been accepted.
    Json changed = Json::array();
    for (const auto& p : state().products)
      if (p.id == product.id) changed.push_back(p.toJson());
    auto save = bridge::attempt(step(deps_.db.saveCatalogProducts(branchId, std::move(changed))));
    if (!co_await std::move(save)) deps_.log.logEvent("warn", "sale", "Consumo registrado; falló la copia del catálogo");
  }
  const offline::SubmitActionResult& result = *sent.value;
  // The queued message gets no timer and stays until something else replaces or clears it. Raising
  // the counter also keeps the timer of an earlier banner from removing it.
  if (result.queued) {
    edit().success = "Consumo guardado en este equipo: " + product.name;
    ++successGeneration_;
    deps_.log.logEvent("info", "sale", "offline-consumption: " + product.name);
  } else {
    const Json& answer = result.answer;
    const double count = numberField(answer, "count");
    const std::string name = answer.is_object() && answer.value("productName", Json()).is_string()
                                 ? answer["productName"].get<std::string>()
                                 : product.name;
    // A count of 1 names the product, preferably as the server calls it; any other count, say 3,
    // gives "Consumo registrado (3 productos)".
    edit().success = count == 1 ? "Consumo registrado: " + name
                                : "Consumo registrado (" + plainDecimal(count) + " productos)";
    auto generation = ++successGeneration_;
    after(kConsumptionBannerTime, [this, generation] {
      // If another consumption succeeds before the time is up, the counter has moved on and this
      // timer leaves the newer banner alone.
      if (generation == successGeneration_) edit().success.clear();
    });
  }
  clearForm();
  edit().saving = false;
}

Json ConsumptionPresenter::view() const {
  const auto& st = state();
  // Decides by role and permission how stockFigureText words the stock of the listed products.
  const bool exact = pos::canSeeExactStock(deps_.session.userRole, deps_.session.seeExactStock);
  Json results = Json::array();
  for (const auto& p : st.results)
    results.push_back({{"id", p.id},
                       {"name", p.name},
                       {"stock", pos::stockFigureText(p.stockInBranch, exact)},
                       {"selected", st.selected && st.selected->id == p.id}});
  Json form = nullptr;
  // With nothing selected the form stays null. The maximum falls back to 1 when the product
  // carries no stockInBranch field.
  if (st.selected) {
    const auto& p = *st.selected;
    form = {{"name", p.name},
            {"quantity", st.quantity},
            {"max", p.field("stockInBranch") ? p.stockInBranch : 1.0},
            {"reason", st.reason},
            {"submitLabel", st.saving ? "Registrando…" : "Registrar consumo"},
            {"saving", st.saving}};
  }
  return Json{{"search", st.search},
              {"focusRev", focusRev_},
              {"error", st.error},
              {"success", st.success},
              {"results", std::move(results)},
              {"form", std::move(form)}};
}

void ConsumptionPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  auto text = [](const Json& a, const char* key) { return a.at(key).get<std::string>(); };
  // The handlers for searchEnter, scan and submit return the presenter's task, while the others
  // finish within the call.
  bridge::Intents<ConsumptionPresenter>(table, bridge, "consumption")
      .add("setSearch", {{"text", ArgType::String}}, [text](ConsumptionPresenter& p, const Json& a) { p.setSearch(text(a, "text")); })
      .add("searchEnter", {{"text", ArgType::String}},
           [text](ConsumptionPresenter& p, const Json& a) { return p.searchEnter(text(a, "text")); })
      .add("scan", {{"code", ArgType::String}}, [text](ConsumptionPresenter& p, const Json& a) { return p.scanned(text(a, "code")); })
      .add("select", {{"productId", ArgType::String}},
           [text](ConsumptionPresenter& p, const Json& a) { p.select(text(a, "productId")); })
      .add("setQuantity", {{"text", ArgType::String}},
           [text](ConsumptionPresenter& p, const Json& a) { p.setQuantity(text(a, "text")); })
      .add("setReason", {{"text", ArgType::String}}, [text](ConsumptionPresenter& p, const Json& a) { p.setReason(text(a, "text")); })
      .add("submit", {}, [](ConsumptionPresenter& p, const Json&) { return p.submit(); });
}

}  // namespace tallix::backoffice
