// The sale screen's view state and its intents.
#include "pos/sale_presenter.h"

#include <algorithm>

#include "domain/receipt_layout.h"
#include "domain/roles.h"
#include "pos/sale_cart.h"
#include "pos/sale_cart_rules.h"
#include "runtime/checked_integer.h"
#include "runtime/es_format.h"
#include "runtime/text.h"

namespace tallix::pos {

namespace {
constexpr const char* kKeysHint = "↑↓ recorre resultados · Enter agrega · clic también · pistola en la búsqueda";
bool isBlank(const std::string& s) { return trimText(s).empty(); }
}  // namespace

// Decides from the user's role and the session's own setting whether stock labels may carry the
// exact figure.
bool SalePresenter::exactStock() const {
  return canSeeExactStock(deps_.session.userRole, deps_.session.seeExactStock);
}

namespace {
// [id, name, stock label, barcode, price, stock level: 0 ok, 1 low, 2 out]
Json resultRow(const CatalogProduct& p, bool exactStock) {
  std::string price = moneyText(p.salePrice);
  if (p.soldByWeight) price += "/kg";
  // The limits are inclusive: 0 or less gives 2, anything above 0 up to 5 gives 1, and 5.5 gives
  // 0. The level is sent whatever form the stock label takes.
  int level = p.stockInBranch <= 0 ? 2 : p.stockInBranch <= 5 ? 1 : 0;
  // The members are read by position, so a new one belongs at the end; inserting one earlier
  // shifts the meaning of those after it.
  return Json::array({p.id, p.name, stockFigureText(p.stockInBranch, exactStock), p.barcode.value_or(""), std::move(price), level});
}
}  // namespace

// Only formats rows that are already ranked; it never ranks more. The search is a parameter so
// that a copy searched for another text can be formatted in the same way as the live one.
Json SalePresenter::resultsState(const SaleSearch& search, size_t mostRows) const {
  const auto& products = catalog_->products();
  const bool exact = exactStock();
  Json rows = Json::array();
  // The cap limits how many ranked rows are looked at, while "count" below still reports the full
  // number of hits. An index past the end of the current product list is left out.
  for (size_t k = 0; k < search.results.size() && k < mostRows; ++k)
    if (search.results[k] < products.size()) rows.push_back(resultRow(products[search.results[k]], exact));
  return Json{{"ranking", search.ranking}, {"count", search.resultCount}, {"offset", search.resultOffset}, {"rows", std::move(rows)}};
}

// Takes the search from the argument but the cart, the loading flag and the catalog from the live
// screen. That lets one function serve both viewState and a search worked out ahead of a
// keystroke.
Json SalePresenter::searchView(const SaleSearch& search) const {
  const auto& st = search;
  const auto& cart = state().cart;
  const auto& products = catalog_->products();
  // What the result list shows when it has no rows.
  std::string listState = "results";
  // The order matters: while loading, a list without hits says "loading" rather than "empty" or
  // "noMatch", but hits already present are shown. An empty catalog comes before "noMatch",
  // because no search text could find anything in it.
  if (state().loading && st.resultCount == 0) listState = "loading";
  else if (products.empty()) listState = "empty";
  else if (st.resultCount == 0) listState = "noMatch";
  std::string countText;
  {
    // One hit for " pan " reads "1 resultado · “pan”"; no hits and a blank text read "0
    // resultados".
    auto n = st.resultCount;
    countText = std::to_string(n) + " resultado" + (n == 1 ? "" : "s");
    auto trimmed = trimText(st.search);
    if (!trimmed.empty()) countText += " · “" + trimmed + "”";
  }
  // May rank the whole catalog when the selection lies outside the window, though only once per
  // ranking for the live search. Without a position the view gets null, even if selectedId is set.
  const std::optional<size_t> selectedAt = st.selectedPosition(*catalog_, ids_);

  Json lines = Json::array();
  for (const auto& l : cart) {
    // The cart and the result list share one selection, so a line is marked when its product is
    // the selected one. With nothing selected, no line matches.
    Json j{{"productId", l.productId}, {"name", l.name}, {"weighed", l.customPrice}, {"selected", st.selected == l.productId}};
    // A line with a custom price is shown by its kilos and subtotal; the others show unit price
    // times quantity.
    if (l.customPrice) j["detail"] = "Pesa · " + formatKilos(l.quantity) + " kg · " + moneyText(l.subtotal);
    else j["detail"] = moneyText(l.unitPrice) + " × " + formatNumberEsCl(l.quantity, 3);
    j["quantity"] = formatNumberEsCl(l.quantity, 3);
    j["total"] = moneyText(l.subtotal);
    lines.push_back(std::move(j));
  }
  // viewState picks these members out by name, so one added here reaches the full screen state
  // only if it is added there as well.
  return Json{{"search", st.search},
              {"list",
               Json{{"state", listState},
                    {"canOpenPanel", isSupervisorOrAbove(deps_.session.userRole)},
                    {"countText", countText},
                    {"selectedPosition", selectedAt ? Json(*selectedAt) : Json()}}},
              {"selectedId", st.selected ? Json(*st.selected) : Json()},
              {"cart", Json{{"count", cart.size()}, {"lines", std::move(lines)}}}};
}

// Builds the complete screen state from scratch on each call, without changing anything. The
// result rows are not part of it: they travel through resultsState, and only their count and the
// selected position appear here.
Json SalePresenter::viewState() const {
  const auto& st = state();
  const auto& session = deps_.session;
  const bool online = deps_.connectivity.online();
  const auto& failed = failed_->view();
  // Read once, so the keys on the payment buttons and the shortcut hint come from the same
  // bindings.
  const auto bindings = shortcuts();

  // "savedCatalog" is raised only while online, because "offline" already covers the other case.
  // An empty "pending" text means there is nothing to count.
  Json header{{"title", "Punto de venta"},
              {"offline", !online},
              {"savedCatalog", catalog_->fromCache() && online},
              {"pending", failed.pendingCount > 0 ? std::to_string(failed.pendingCount) + " pend." : ""},
              {"noRegister", st.noRegister},
              {"registerName", st.registerName},
              {"user", session.userFullName + " · " + roleLabel(session.userRole)}};

  // The banner text is emptied while the panel is open, since the panel lists the same failures.
  Json failedJson{{"banner", failed.failedCount() > 0 && !st.failedPanelOpen ? offline::failedBannerText(failed.failedCount()) : ""},
                  {"panelOpen", st.failedPanelOpen}};
  Json entries = Json::array();
  // A createdAt that is missing, not a string or not parseable gives an empty text, so one odd
  // record does not stop the whole view from being built.
  auto when = [](const Json& r) {
    std::int64_t ms = 0;
    auto t = r.value("createdAt", Json());
    if (t.is_string() && parseIsoUtc(t.get<std::string>(), ms)) return formatLocalDateTime(ms);
    return std::string();
  };
  // Actions come first, then sales. The view hands "kind" and "id" back through retryFailed and
  // discardFailed, so they must identify the record: actions use their own id, sales their
  // clientSaleId.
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

  // A favourite whose product is not in the catalog gets no chip, as there is no name to show. Its
  // id still goes out in "favoriteIds", which carries the stored list unfiltered.
  Json favorites = Json::array();
  for (const auto& id : st.favorites)
    if (const auto* p = product(id)) favorites.push_back(Json{{"id", id}, {"name", p->name}});

  const double subtotal = cartSubtotal(st.cart);
  Json searched = searchView();
  const auto extra = surcharges();
  const double total = subtotal + static_cast<double>(extra.totalExtra);
  std::string surchargeHint;
  // With both extras above zero the hint joins them with " +"; with one, only that part follows
  // the opening words. Own consumption charges nothing, so it has no hint.
  if (!st.ownConsumption && extra.totalExtra > 0) {
    surchargeHint = "Incluye recargos";
    if (extra.cardExtra > 0) surchargeHint += " débito/crédito " + moneyText(static_cast<double>(extra.cardExtra));
    if (extra.cardExtra > 0 && extra.creditExtra > 0) surchargeHint += " +";
    if (extra.creditExtra > 0) surchargeHint += " crédito " + moneyText(static_cast<double>(extra.creditExtra));
  }

  // Stays null in own consumption mode, which tells the view that there is no payment section at
  // all.
  Json payment = nullptr;
  if (!st.ownConsumption) {
    Json methods = Json::array();
    for (const char* code : {method::kCash, method::kDebit, method::kCredit, method::kTransfer, method::kOther})
      methods.push_back(Json{{"code", code}, {"name", methodLabel(code)}, {"key", paymentButtonKey(code, bindings)},
                             {"chosen", st.paymentMethod == code}});
    // The breakdown label needs both the "other" method and a stored breakdown. Change is worked
    // out against the total with surcharges and never falls below zero: 10000 received for 7500
    // gives 2500, and 5000 received gives 0.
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
  // The product is looked up again on each build. If it has left the catalog, the name is empty
  // and the price 0, which drops both the price and the kilo estimate.
  if (st.weight) {
    const auto* p = product(st.weight->productId);
    std::string name = p ? p->name : "";
    double price = p ? p->salePrice : 0;
    std::string info = name;
    if (price > 0) info += " · " + moneyText(price) + "/kg";
    info += ". El inventario se descuenta en kilos (monto ÷ precio/kg).";
    // The estimate needs a price and an amount above zero, which also keeps the division away from
    // a zero price. An amount of 3000 at 6000 per kilo shows about half a kilo.
    double amount = wholeNumber(st.weight->amountText);
    weight = Json{{"title", "Monto de la pesa"},
                  {"info", info},
                  {"approx", price > 0 && amount > 0 ? "≈ " + formatKilos(kilosFromAmount(amount, price)) + " kg" : ""},
                  {"amount", st.weight->amountText}};
  }

  Json removal = nullptr;
  // The name comes from the dialog's own state, not the catalog, so the question stays readable if
  // the product list changes meanwhile.
  if (st.removal) removal = Json{{"productId", st.removal->productId}, {"name", st.removal->name}};

  Json printArea = nullptr;
  // The receipt is laid out only while the print job holds a ticket; otherwise the print area is
  // null.
  if (const auto& t = printJob_->ticket()) printArea = Json{{"text", layoutReceipt(*t)}, {"width", t->receiptWidth}};

  // The parts of `searched` are moved out here, so it must not be read afterwards. Confirming is
  // disabled for an empty cart or while a sale is being saved; "keysConfirm" is also off in own
  // consumption mode, where the button itself stays usable.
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
  // Every name below is registered under the "sale" topic. The names, argument names and types
  // form the contract with the view, so a rename has to happen on both sides.
  bridge::Intents<SalePresenter> intents(table, bridge, "sale");
  auto add = [&intents](std::string name, std::vector<bridge::ArgSpec> args, std::function<void(SalePresenter&, const Json&)> fn) {
    // The handler is captured by value because the table keeps it after this function has
    // returned; a reference to `fn` would dangle.
    intents.add(name, std::move(args), [fn](SalePresenter& s, const Json& a) { fn(s, a); });
  };
  auto text = [](const Json& a, const char* key) { return a.at(key).get<std::string>(); };
  const bridge::ArgSpec productId{"productId", ArgType::String};

  add("setSearch", {{"text", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.setSearch(text(a, "text")); });
  add("chooseCategory", {{"categoryId", ArgType::StringOrNull}}, [](SalePresenter& s, const Json& a) {
    // Null stands for no category filter and becomes an empty optional.
    const auto& c = a.at("categoryId");
    s.chooseCategory(c.is_string() ? std::optional<std::string>(c.get<std::string>()) : std::nullopt);
  });
  add("toggleFavorite", {productId}, [text](SalePresenter& s, const Json& a) { s.toggleFavorite(text(a, "productId")); });
  add("addProduct", {productId}, [text](SalePresenter& s, const Json& a) { s.addProductById(text(a, "productId")); });
  add("selectProduct", {productId}, [text](SalePresenter& s, const Json& a) { s.selectProduct(text(a, "productId")); });
  add("showRows", {{"first", ArgType::Integer}, {"last", ArgType::Integer}}, [](SalePresenter& s, const Json& a) {
    // Negative positions are raised to 0 before the cast, because -1 converted to size_t would
    // become the largest position there is.
    auto at = [&a](const char* k) { return static_cast<size_t>(std::max<std::int64_t>(0, a.at(k).get<std::int64_t>())); };
    s.showRows(at("first"), at("last"));
  });
  add("openWebPanel", {}, [](SalePresenter& s, const Json&) { s.openWebPanel(); });
  add("adjustLine", {productId, {"delta", ArgType::Integer}}, [text](SalePresenter& s, const Json& a) {
    // Only the direction counts, so one intent moves a line by a single step: -5 becomes -1, while
    // 3, 0 or a value that cannot be read as an integer becomes 1.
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
  // scanned is a coroutine, so it is spawned on the presenter and the intent returns without
  // waiting for it. It takes the code by value, since the arguments may be gone by the time it
  // resumes. The other spawned intents follow the same pattern.
  add("scan", {{"code", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.spawn(s.scanned(text(a, "code"))); });
  add("searchEnter", {{"text", ArgType::String}}, [text](SalePresenter& s, const Json& a) { s.spawn(s.searchEnter(text(a, "text"))); });
  // The method is one of the codes that viewState lists under "methods".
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
  // Sent without arguments, so the sale is confirmed with the default ConfirmRequest.
  add("confirm", {}, [](SalePresenter& s, const Json&) { s.spawn(s.confirmSale()); });
  add("reprint", {}, [](SalePresenter& s, const Json&) { s.reprint(); });
  add("openDrawer", {}, [](SalePresenter& s, const Json&) { s.spawn(s.openDrawer()); });
  add("afterPrint", {}, [](SalePresenter& s, const Json&) { s.afterPrint(); });
  add("leaving", {}, [](SalePresenter& s, const Json&) { s.leaving(); });
  add("openFailedPanel", {{"open", ArgType::Bool}}, [](SalePresenter& s, const Json& a) { s.openFailedPanel(a.at("open").get<bool>()); });
  // Both values come from an entry of the failed list, where "kind" is "action" or "sale".
  add("retryFailed", {{"kind", ArgType::String}, {"id", ArgType::String}},
      [text](SalePresenter& s, const Json& a) { s.spawn(s.retryFailed(text(a, "kind"), text(a, "id"))); });
  add("discardFailed", {{"kind", ArgType::String}, {"id", ArgType::String}},
      [text](SalePresenter& s, const Json& a) { s.spawn(s.discardFailed(text(a, "kind"), text(a, "id"))); });
}

}  // namespace tallix::pos
