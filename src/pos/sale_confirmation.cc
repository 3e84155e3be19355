/*
 * Turns the cart into a sale or an own-consumption record and settles what follows: local stock,
 * draft, receipt and cash drawer. confirmSale() fixes the method and breakdown, raises the saving
 * flag and copies the cart, then hands over to afterSale() or confirmOwnConsumption(); afterSale()
 * ends in receiptSteps(). The builders at the top make the payload and the ticket from that same
 * copy, and the mixed-payment dialog joins the path through confirmMixed(). The saving flag keeps
 * a second confirmation out until the first has ended.
 */
#include "pos/sale_confirmation.h"

#include "bridge/attempt.h"
#include "services/api_error.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/offline_db.h"
#include "services/catalog_api.h"
#include "pos/payment.h"
#include "pos/sale_cart_rules.h"
#include "pos/sale_presenter.h"
#include "domain/stock_arithmetic.h"
#include "runtime/es_format.h"

namespace tallix::pos {

// Optional fields are filled only when they apply: an empty register id is not copied, and neither
// is a breakdown that comes with a method other than kOther.
SalePayload buildSalePayload(std::string clientSaleId, const std::string& branchId, const std::string& registerId,
                             const std::string& method, const std::optional<PaymentBreakdown>& breakdown,
                             const std::vector<CartLine>& cart, std::string createdAt) {
  SalePayload p;
  p.clientSaleId = std::move(clientSaleId);
  p.branchId = branchId;
  if (!registerId.empty()) p.registerId = registerId;
  p.paymentMethod = method;
  if (method == method::kOther) p.paymentBreakdown = breakdown;
  for (const auto& line : cart) p.items.push_back(SaleItem::fromCartLine(line));
  p.createdAt = std::move(createdAt);
  return p;
}

// Adds the line subtotals to the extra that computeSurcharges() finds for the method: lines of
// 1000 and 2000 with an extra of 90 give 3090. A breakdown is passed on for kOther alone, so a
// leftover one can't alter the total of another method.
double saleTotal(const std::vector<CartLine>& cart, double creditSurcharge, const std::string& method,
                 const std::optional<PaymentBreakdown>& breakdown) {
  const bool other = method == method::kOther;
  const auto extra = computeSurcharges(cart, creditSurcharge, surchargeMethod(method, other ? breakdown : std::nullopt));
  double subtotal = 0;
  for (const auto& line : cart) subtotal += line.subtotal;
  return subtotal + static_cast<double>(extra.totalExtra);
}

TicketData buildSaleTicket(const SaleTicketInput& in) {
  const bool other = in.method == method::kOther;
  const auto surchargeBy = surchargeMethod(in.method, other ? in.breakdown : std::nullopt);
  const auto extra = computeSurcharges(in.cart, in.receiptInfo.creditSurcharge, surchargeBy);

  TicketRequest r;
  r.ticketNumber = in.ticketNumber;
  for (const auto& line : in.cart) {
    TicketItem item;
    item.name = line.name;
    item.quantity = line.quantity;
    item.subtotal = line.subtotal + static_cast<double>(lineCardSurcharge(line, surchargeBy));
    // The unit price is taken from the surcharged subtotal so that it matches the line: a subtotal
    // of 2000 with a surcharge of 100 over quantity 2 gives 1050. A quantity of zero keeps the
    // cart's own price and avoids the division.
    item.unitPrice = line.quantity > 0 ? item.subtotal / line.quantity : line.unitPrice;
    r.items.push_back(item);
  }
  if (extra.creditExtra > 0) {
    auto credit = static_cast<double>(extra.creditExtra);
    r.items.push_back(TicketItem{"Recargo crédito", 1, credit, credit});
  }
  // Not summed from the ticket items but taken from saleTotal(), which confirmSale() also uses for
  // the shift entry; a change to the pricing there reaches both.
  r.total = saleTotal(in.cart, in.receiptInfo.creditSurcharge, in.method, in.breakdown);
  r.branchName = in.branchName;
  if (!in.registerName.empty()) r.registerName = in.registerName;
  r.sellerName = in.sellerName;
  r.paymentMethod = paymentLabel(in.method, other ? in.breakdown : std::nullopt);
  // For other methods the received amount stays unset, whatever text was typed.
  if (in.method == method::kCash) r.receivedAmount = parseReceivedAmount(in.receivedText);
  r.receiptInfo = in.receiptInfo;
  r.provisional = in.provisional;
  return buildTicketData(r);
}

// ---------------------------------------------------------------- the sale screen's checkout

namespace {

// An exception_ptr can't be asked for its type, so it is rethrown and the catch clauses sort it;
// types derived from T count as T. The pointer must not be null, which is why callers pass it only
// after a failed attempt.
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

// Only an ApiError's own text gets through to the screen; other exceptions give the fallback.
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

// ---------------------------------------------------------------- payment

void SalePresenter::setPaymentMethod(const std::string& m) {
  // Choosing kOther opens the dialog with the breakdown entered so far; another method drops that
  // breakdown.
  edit().paymentMethod = m;
  if (m == method::kOther) {
    editBreakdown();
  } else {
    edit().breakdown.reset();
  }
  draftChanged();
  changed();
}

void SalePresenter::editBreakdown() {
  const auto& st = state();
  mixed_.open(cartSubtotal(st.cart), st.cart, deps_.receiptInfo().creditSurcharge, st.breakdown);
  edit().mixedOpen = true;
  changed();
}

void SalePresenter::setMixedField(const std::string& m, const std::string& typed) {
  if (!state().mixedOpen) return;
  mixed_.setField(m, typed);
  changed();
}

void SalePresenter::fillMixedRest(const std::string& m) {
  if (!state().mixedOpen) return;
  mixed_.fillRest(m);
  changed();
}

Task<void> SalePresenter::confirmMixed() {
  if (!state().mixedOpen) co_return;
  // Without a result the dialog stays open, and changed() publishes it again for the cashier to go
  // on.
  auto entered = mixed_.confirm();
  if (!entered) {
    changed();
    co_return;
  }
  auto& st = edit();
  st.paymentMethod = method::kOther;
  st.breakdown = entered;
  st.mixedOpen = false;
  draftChanged();
  changed();
  // The breakdown goes into the request as well as the state: confirmSale() looks at
  // breakdownGiven first, so it charges exactly what was just confirmed.
  ConfirmRequest request;
  request.payment = method::kOther;
  request.breakdownGiven = true;
  request.breakdown = entered;
  auto confirm = step(confirmSale(request));
  co_await std::move(confirm);
}

void SalePresenter::cancelMixed() {
  auto& st = edit();
  st.mixedOpen = false;
  // With no breakdown from before, kOther would have no amounts behind it, so the method falls
  // back to cash. Cancelling a reopened dialog keeps the earlier breakdown and method.
  if (!st.breakdown) st.paymentMethod = method::kCash;
  focusSearch();
  draftChanged();
  changed();
}

void SalePresenter::setPrintOnConfirm(bool on) {
  edit().printOnConfirm = on;
  deps_.prefs.setAutoPrint(on);
  changed();
}

void SalePresenter::setShowReceived(bool on) {
  auto& st = edit();
  st.showReceived = on;
  deps_.prefs.setShowReceived(on);
  // Hiding the field also empties it; otherwise confirmSale() would carry an amount nobody sees to
  // the receipt. The draft is marked only when there was text to clear.
  if (!on && !st.receivedText.empty()) {
    st.receivedText.clear();
    draftChanged();
  }
  changed();
}

void SalePresenter::setReceivedText(std::string text) {
  if (text == state().receivedText) return;
  edit().receivedText = std::move(text);
  draftChanged();
  changed();
}

void SalePresenter::toggleOwnConsumption() {
  // Blocked during a confirmation, because confirmOwnConsumption() resets the flag when it ends
  // and would overwrite a change made meanwhile.
  if (state().saving) return;
  edit().ownConsumption = !state().ownConsumption;
  draftChanged();
  focusSearch();
  changed();
}

ShortcutBindings SalePresenter::shortcuts() const { return normalizeShortcuts(deps_.receiptInfo().posShortcuts); }

Surcharges SalePresenter::surcharges() const {
  const auto& st = state();
  const bool other = st.paymentMethod == method::kOther;
  return computeSurcharges(st.cart, deps_.receiptInfo().creditSurcharge,
                           surchargeMethod(st.paymentMethod, other ? st.breakdown : std::nullopt));
}

double SalePresenter::totalShown() const {
  return cartSubtotal(state().cart) + static_cast<double>(surcharges().totalExtra);
}

// ---------------------------------------------------------------- confirmation

Task<void> SalePresenter::confirmSale(ConfirmRequest options) {
  // This and the other early returns below come before the saving flag goes up, so they leave no
  // flag to lower.
  if (state().cart.empty() || state().saving) co_return;

  const std::string method = options.payment.value_or(state().paymentMethod);
  std::optional<PaymentBreakdown> breakdown;
  // A breakdown given with the request wins, even an empty one; the screen's own is used for
  // kOther alone.
  if (options.breakdownGiven) breakdown = options.breakdown;
  else if (method == method::kOther) breakdown = state().breakdown;
  // Only a known method is ever stored or sent (an intent or a draft may carry any text).
  if (!state().ownConsumption && !isSaleMethod(method)) {
    showMessage("Error al cobrar", std::nullopt);
    co_return;
  }

  // Mixed payment without amounts can't be charged. The dialog opens instead, and confirmMixed()
  // comes back here with them.
  if (method == method::kOther && !breakdown) {
    edit().paymentMethod = method::kOther;
    draftChanged();
    editBreakdown();
    co_return;
  }
  const bool print = options.print.value_or(state().printOnConfirm);
  // A method brought by a function key becomes the screen's choice and stays so even if the sale
  // then fails.
  if (options.payment && *options.payment != state().paymentMethod) {
    edit().paymentMethod = *options.payment;
    draftChanged();
  }
  if (method == method::kOther) edit().breakdown = breakdown;
  else edit().breakdown.reset();

  // A missing register stops the charge only while online. Offline the sale goes on, and
  // buildSalePayload() leaves the register out when the id is empty.
  if (state().noRegister && deps_.systemOnline()) {
    showMessage(kNoRegisterMessage, std::nullopt);
    co_return;
  }

  auto& st = edit();
  // Both flags raised here must come down at the end of this function. For that reason submission
  // errors are turned into values by attempt() rather than thrown through this coroutine.
  st.saving = true;
  draft_->setConfirming(true);
  st.message.clear();
  // Copies, because st refers to the live state: while the answer is awaited the cashier can still
  // edit the cart or the received amount, and payload, stock and receipt must all describe the
  // same sale.
  const auto cart = st.cart;
  const auto receivedText = st.receivedText;
  changed();

  // Own consumption has no payment and no receipt, so the method, breakdown and print choice
  // settled above go unused here.
  if (st.ownConsumption) {
    auto consume = step(confirmOwnConsumption(cart));
    co_await std::move(consume);
  } else {
    auto payload = buildSalePayload(deps_.newSaleId ? deps_.newSaleId() : offline::newClientId("sale"),
                                    deps_.session.branchId, state().registerId, method, breakdown, cart, isoNow());
    // The entry carries the client id of the payload, which ties the two together; it must be
    // built before the payload is moved into afterSale().
    const auto entry = shiftSaleEntry(payload.clientSaleId, method, breakdown,
                                      saleTotal(cart, deps_.receiptInfo().creditSurcharge, method, breakdown));
    auto submit = bridge::attempt(step(deps_.sales.submitSale(payload, entry)));
    auto submitted = co_await std::move(submit);
    if (submitted) {
      auto after = step(afterSale(std::move(payload), cart, method, breakdown, receivedText, print, *submitted.value));
      co_await std::move(after);
    } else if (isA<offline::OfflineDbError>(submitted.failure)) {
      showMessage("No se pudo guardar la venta.", std::nullopt);
    } else {
      showMessage(apiMessageOr(submitted.failure, "Error al cobrar"), std::nullopt);
    }
  }
  // Reached after success and failure alike. After a failed submission the cart is still filled,
  // since it is cleared only in afterSale() and confirmOwnConsumption() once the submission went
  // through.
  edit().saving = false;
  draft_->setConfirming(false);
  focusSearch();
  changed();
}

// Shows the new list first and writes it to the local copy afterwards, giving false if the write
// failed. changedProducts() has to run before takeProducts(), which replaces the list it compares
// with; when it gives no result, the whole catalog is written.
Task<bool> SalePresenter::showAndWriteStock(std::vector<CatalogProduct> products) {
  const std::string branchId = deps_.session.branchId;
  // Stock figures of a few products: only those are written to the copy.
  auto changedOnes = changedProducts(catalog_->products(), products);
  takeProducts(std::move(products));
  auto write = changedOnes ? deps_.store.db().saveCatalogProducts(branchId, std::move(*changedOnes))
                           : deps_.store.saveBranchCatalog(branchId, productsToJson(catalog_->products()),
                                                           categoriesToJson(catalog_->categories()));
  auto save = bridge::attempt(step(std::move(write)));
  auto saved = co_await std::move(save);
  co_return static_cast<bool>(saved);
}

Task<void> SalePresenter::afterSale(SalePayload payload, std::vector<CartLine> cart, std::string method,
                                    std::optional<PaymentBreakdown> breakdown, std::string receivedText, bool print,
                                    offline::SubmitSaleResult result) {
  const std::string branchId = deps_.session.branchId;
  // The sale stands as answered; a local write that fails afterwards is logged
  // and the remaining steps still run.
  auto localFailure = [this](const char* what) {
    deps_.log.logEvent("warn", "sale", std::string("Venta registrada; falló ") + what);
  };
  if (!result.provisional) {
    auto write = step(showAndWriteStock(subtractSoldStock(catalog_->products(), stockLevelsOf(payload.items))));
    if (!co_await std::move(write)) localFailure("la copia del catálogo");
  } else if (catalog_->loaded()) {
    // The queueing lowered the copy already; the list on screen follows it
    // without reading the whole copy back.
    takeProducts(lowerQueuedStock(catalog_->products(), payload.items));
  }
  auto remove = bridge::attempt(step(deps_.store.deleteDraft(branchId)));
  if (!co_await std::move(remove)) localFailure("el borrado del borrador");
  auto& st = edit();
  // Cleared without marking the draft, which has just been deleted: there is nothing left to keep.
  st.cart.clear();
  st.receivedText.clear();
  st.breakdown.reset();
  changed();
  if (result.provisional) {
    // The count must be refreshed before updateRetryTimer(), which reads the pending count to
    // decide whether to run.
    auto count = step(countQueuedWork());
    co_await std::move(count);
    updateRetryTimer();
  }
  deps_.salesChanged.emit();
  // The receipt is built from the arguments, as the cart in the state is already empty by now.
  receiptSteps(cart, method, breakdown, receivedText, print, static_cast<double>(result.ticketNumber),
               result.provisional);
}

// Builds the ticket, makes it the last one for reprint(), starts storing it and hands it to the
// print job. Nothing is awaited: the store runs on the executor by itself, and its failure costs
// only a log line, not the receipt.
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
  in.registerName = state().registerName;
  in.sellerName = deps_.session.userFullName;
  in.receiptInfo = deps_.receiptInfo();
  auto ticket = buildSaleTicket(in);
  edit().lastTicket = ticket;
  // Kept for «Reimprimir» after a restart; the log outlives the screen.
  auto save = deps_.store.db().saveLastTicket(deps_.session.branchId, ticket.toJson());
  asio::co_spawn(deps_.executor, std::move(save), [log = &deps_.log](std::exception_ptr failure) {
    if (failure) log->logEvent("warn", "sale", "No se pudo guardar la última boleta");
  });
  // forSale() is asked whether or not a receipt is printed and is told which; the pulse it returns
  // goes along with the ticket when there is one.
  auto drawerPulse = deps_.drawer ? deps_.drawer->forSale(method, breakdown, print) : std::string();
  if (print) printJob_->setTicket(ticket, std::move(drawerPulse));
  changed();
}

// Sends the cart as a stock action and settles stock, draft and counts much as afterSale() does,
// but without a receipt. If the submission fails, it returns before touching the cart or the flag,
// so the cashier can try again.
Task<void> SalePresenter::confirmOwnConsumption(std::vector<CartLine> cart) {
  const std::string branchId = deps_.session.branchId;
  auto items = stockLevelsOf(cart);
  auto action = offline::makeConsumptionAction(branchId, items, "Consumo propio");
  auto submit = bridge::attempt(step(deps_.actions.submitStockAction(action)));
  auto submitted = co_await std::move(submit);
  if (!submitted) {
    if (isA<offline::OfflineDbError>(submitted.failure)) showMessage("No se pudo guardar el consumo propio.", std::nullopt);
    else showMessage(apiMessageOr(submitted.failure, "Error al registrar consumo"), std::nullopt);
    co_return;
  }
  const auto result = *submitted.value;
  auto write = step(showAndWriteStock(subtractSoldStock(catalog_->products(), items)));
  if (!co_await std::move(write)) deps_.log.logEvent("warn", "sale", "Consumo registrado; falló la copia del catálogo");
  auto remove = bridge::attempt(step(deps_.store.deleteDraft(branchId)));
  if (!co_await std::move(remove)) deps_.log.logEvent("warn", "sale", "Consumo registrado; falló el borrado del borrador");
  auto& st = edit();
  st.cart.clear();
  st.ownConsumption = false;
  changed();
  if (result.queued) {
    auto count = step(countQueuedWork());
    co_await std::move(count);
    updateRetryTimer();
  }
  deps_.salesChanged.emit();
  if (result.queued) {
    deps_.log.logEvent("info", "sale", "offline-consumption: " + std::to_string(items.size()) + " ítem(s)");
  }
}

void SalePresenter::reprint() {
  if (!state().lastTicket) return;
  auto copy = *state().lastTicket;
  // Marked on a copy, so the kept ticket itself stays unmarked. No drawer pulse is passed along
  // either.
  copy.reprint = true;
  printJob_->setTicket(copy);
  focusSearch();
  changed();
}

void SalePresenter::afterPrint() { printJob_->afterPrint(); }

Task<void> SalePresenter::openDrawer() {
  // A missing or unavailable drawer ends quietly; a message appears only when an attempt to open
  // it fails.
  if (!deps_.drawer || !deps_.drawer->available()) co_return;
  auto drawer = deps_.drawer;  // kept while the printer answers
  auto open = step(drawer->openByHand(deps_.session.userFullName));
  const bool opened = co_await std::move(open);
  if (!opened) showMessage("No se pudo abrir el cajón.", std::nullopt);
  focusSearch();
  changed();
}

}  // namespace tallix::pos
