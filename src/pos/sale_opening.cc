// The sale screen's opening steps, and the queued and failed work it keeps
// in step with the server.
#include "pos/sale_presenter.h"

#include "bridge/attempt.h"
#include "services/api_error.h"
#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "offline/offline_db.h"
#include "services/catalog_api.h"

namespace tallix::pos {

namespace {

// Gives the log lines below an exception's what(), or a fixed phrase when the thrown value is no
// std::exception.
std::string messageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "error desconocido";
  }
}

}  // namespace

// Runs once, spawned by the constructor, and sets openedEvent_ last, which releases opened().
// Preferences and draft come first, then register and receipt info, the catalog, the last ticket
// and the queued work. A read that fails ends in a fallback, a message or a log line, so the later
// steps still run and the screen opens offline too.
Task<void> SalePresenter::openingSteps() {
  auto opened = openedEvent_;
  const std::string branchId = deps_.session.branchId;

  {
    auto& st = edit();
    st.printOnConfirm = deps_.prefs.autoPrint();
    st.showReceived = deps_.prefs.showReceived();
    st.favorites = readFavorites(deps_.prefs, branchId);
  }

  // An unreadable draft is no draft.
  auto restore = bridge::attempt(step(draft_->restore()));
  auto restored = co_await std::move(restore);
  if (restored && *restored.value) {
    const auto& draft = **restored.value;
    auto& st = edit();
    // The draft replaces the cart instead of adding to it. Entries that are not JSON objects are
    // skipped, and an empty payment method keeps the one already set.
    st.cart.clear();
    for (const auto& j : draft.cart)
      if (j.is_object()) st.cart.push_back(CartLine::fromJson(j));
    if (!draft.paymentMethod.empty()) st.paymentMethod = draft.paymentMethod;
    st.receivedText = draft.receivedAmount;
    st.ownConsumption = draft.consumoPropio;
    st.search = draft.search;
    st.categoryId = draft.categoryId.empty() ? std::nullopt : std::optional<std::string>(draft.categoryId);
    // Raised where the program itself sets the search text: here, on a scan and when adding a
    // product clears it. setSearch(), which takes over the text of the field, leaves it alone.
    ++searchRev_;
  }
  // From here on draftChanged() and leaving() reach the autosave. Earlier, a change on the still
  // unfilled screen could have been saved over the stored draft. Set even when nothing was
  // restored, or later changes would not be kept.
  draftRestored_ = true;

  edit().loading = true;
  edit().message.clear();
  changed();

  // The local copy comes in beside the server's answers and shows as soon
  // as it is in; a code scanned meanwhile waits for it.
  spawn(showLocalCopy(branchId));

  auto info = step(openRegisterAndReceiptInfo());
  co_await std::move(info);

  auto load = step(catalog_->loadCatalog(branchId));
  const bool loaded = co_await std::move(load);
  if (!loaded) showMessage(kNoCatalogMessage, std::nullopt);
  // Called after a failed load too, so that the results follow whatever list the catalog holds,
  // such as the local copy.
  catalogChanged();
  edit().loading = false;
  changed();

  auto readLast = bridge::attempt(step(deps_.store.db().loadLastTicket(branchId)));
  auto last = co_await std::move(readLast);
  if (!last) {
    deps_.log.logEvent("warn", "pos", "No se pudo leer la última boleta: " + messageOf(last.failure));
  } else if (const auto& j = *last.value; j && j->is_object() && j->contains("ticket") && (*j)["ticket"].is_object()) {
    // The stored record wraps the ticket: {branchId, ticket, savedAt}.
    edit().lastTicket = TicketData::fromJson((*j)["ticket"]);
  }

  liveStock_->update(branchId, deps_.connectivity.online());
  // Spawned, not awaited, so that a slow server does not hold back the rest of the opening.
  spawn(syncFromSaleScreen());
  auto count = step(countQueuedWork());
  co_await std::move(count);
  // connectivityChanged() starts reconnected() only once this is set; a connection that returns
  // during the opening therefore does not start a second catalog load beside this one.
  edit().opened = true;
  updateRetryTimer();
  focusSearch();
  changed();
  opened->set();
}

// Ends the loading state early when the stored copy has products. With a missing or empty copy it
// changes nothing, and openingSteps() ends the loading state after the server's answer.
Task<void> SalePresenter::showLocalCopy(std::string branchId) {
  auto load = step(catalog_->loadCopy(std::move(branchId)));
  const bool shown = co_await std::move(load);
  if (!shown || catalog_->products().empty()) co_return;
  edit().loading = false;
  catalogChanged();
}

// Reads the record once and keeps the outcome. The outer optional of sessionRecord_ tells that the
// read was done, the inner one whether there was a record. A failed read is kept as no record, so
// later calls get that answer without reading again.
Task<std::optional<Json>> SalePresenter::sessionRecord() {
  if (!sessionRecord_) {
    auto read = bridge::attempt(step(deps_.store.db().loadSessionRecord()));
    auto record = co_await std::move(read);
    if (!record) deps_.log.logEvent("warn", "pos", "No se pudo leer la sesión local: " + messageOf(record.failure));
    sessionRecord_.emplace(record ? *record.value : std::optional<Json>());
  }
  co_return *sessionRecord_;
}

// Asks the server for the register and then for the receipt info. An answer is written to the
// session record at once; where none comes, the stored record fills in, which is what lets the
// screen open offline after an earlier start online.
Task<void> SalePresenter::openRegisterAndReceiptInfo() {
  const std::string branchId = deps_.session.branchId;

  core::ApiOptions post;
  post.method = "POST";
  post.body = Json{{"deviceId", deps_.deviceId()}}.dump();
  // No answer (offline, refused) is no failure here: the session record stands in.
  auto askRegister = bridge::attempt(step(deps_.apiRequest("/api/branches/" + branchId + "/my-register", post)));
  auto registerAnswer = co_await std::move(askRegister);
  if (registerAnswer && *registerAnswer.value && (*registerAnswer.value)->is_object()) {
    auto reg = RegisterAssignment::fromJson(**registerAnswer.value);
    auto& st = edit();
    st.registerId = reg.id;
    st.registerName = reg.name;
    st.noRegister = false;
    auto write = step(writeSessionRecord());
    co_await std::move(write);
  } else {
    auto read = step(sessionRecord());
    auto record = co_await std::move(read);
    auto& st = edit();
    // The id must be text to count. Without it the screen is marked noRegister, and confirmSale()
    // then refuses to charge while online.
    if (record && record->is_object() && record->contains("registerId") && (*record)["registerId"].is_string()) {
      st.registerId = (*record)["registerId"].get<std::string>();
      auto name = record->value("registerName", Json());
      st.registerName = name.is_string() ? name.get<std::string>() : std::string();
    } else {
      st.noRegister = true;
    }
  }
  changed();

  auto askInfo = bridge::attempt(step(deps_.apiRequest("/api/pos/receipt-info", core::ApiOptions{})));
  auto infoAnswer = co_await std::move(askInfo);
  if (infoAnswer && *infoAnswer.value && (*infoAnswer.value)->is_object()) {
    auto fresh = ReceiptInfo::fromJson(**infoAnswer.value);
    // The width in use is carried over into the answer, and has to be before replaceReceiptInfo()
    // drops the old values.
    fresh.receiptWidth = deps_.receiptInfo().receiptWidth;
    deps_.replaceReceiptInfo(fresh);
    auto write = step(writeSessionRecord());
    co_await std::move(write);
  } else {
    auto read = step(sessionRecord());
    auto record = co_await std::move(read);
    if (record && record->is_object()) {
      if (record->contains("receiptInfo") && (*record)["receiptInfo"].is_object()) {
        deps_.replaceReceiptInfo(ReceiptInfo::fromJson((*record)["receiptInfo"]));
      } else {
        // A record without receipt info still lends its organization name to the business name;
        // the other fields stay as held, and an empty name changes nothing.
        auto kept = deps_.receiptInfo();
        auto org = record->value("organizationName", Json());
        if (org.is_string() && !org.get<std::string>().empty()) kept.businessName = org.get<std::string>();
        deps_.replaceReceiptInfo(kept);
      }
    }
  }
  changed();
}

// Builds the record from the session, the state and the receipt info, so callers must update those
// first. Empty register fields are left out; a later opening then finds no registerId and treats
// it as having no register. A failed write is only logged.
Task<void> SalePresenter::writeSessionRecord() {
  Json fields = core::sessionRecordFields(deps_.session);
  if (!state().registerId.empty()) fields["registerId"] = state().registerId;
  if (!state().registerName.empty()) fields["registerName"] = state().registerName;
  fields["receiptInfo"] = deps_.receiptInfo().toJson();
  auto save = bridge::attempt(step(deps_.store.db().saveSessionRecord(std::move(fields))));
  auto saved = co_await std::move(save);
  if (!saved) deps_.log.logEvent("warn", "pos", "No se pudo guardar la sesión local: " + messageOf(saved.failure));
}

Task<void> SalePresenter::reloadCatalog() {
  auto load = step(catalog_->loadCatalog(deps_.session.branchId));
  co_await std::move(load);
  catalogChanged();
  changed();
}

Task<void> SalePresenter::countQueuedWork() {
  auto refresh = bridge::attempt(step(failed_->refresh()));
  auto counted = co_await std::move(refresh);
  if (!counted) deps_.log.logEvent("warn", "sync", "No se pudo contar el trabajo pendiente: " + messageOf(counted.failure));
}

// ---------------------------------------------------------------- queued and failed work

Task<void> SalePresenter::syncFromSaleScreen() {
  // A failed pass leaves the counts as they were; nothing interrupts selling.
  auto sync = bridge::attempt(step(failed_->syncFromSaleScreen()));
  co_await std::move(sync);
  // The retry timer's callback is this very function, so checking the timer here is what stops it
  // once nothing is pending.
  updateRetryTimer();
  changed();
}

Task<void> SalePresenter::retryFailed(std::string kind, std::string id) {
  // Any kind other than "sale" is taken as a stock action, here and in discardFailed().
  auto retry = bridge::attempt(step(kind == "sale" ? failed_->retrySale(id) : failed_->retryAction(id)));
  auto retried = co_await std::move(retry);
  if (!retried) deps_.log.logEvent("warn", "sync", "Reintento falló: " + messageOf(retried.failure));
  updateRetryTimer();
  changed();
}

Task<void> SalePresenter::discardFailed(std::string kind, std::string id) {
  const auto branchId = deps_.session.branchId;
  // Products and categories go in as copies, as the catalog can change while the discard is
  // awaited. figureAt asks the live catalog at the moment it is called, and gives 0 once the
  // presenter is gone.
  auto products = catalog_->products();
  auto categories = categoriesToJson(catalog_->categories());
  offline::FailedWork::ServerFigureAt figureAt = [this, a = alive()](const std::string& productId) -> std::int64_t {
    return a ? catalog_->serverFigureAt(productId) : 0;
  };
  auto discard = bridge::attempt(step(
      kind == "sale" ? failed_->discardSale(id, branchId, std::move(products), std::move(categories), figureAt)
                     : failed_->discardAction(id, branchId, std::move(products), std::move(categories), figureAt)));
  auto discarded = co_await std::move(discard);
  if (discarded) takeProducts(std::move(*discarded.value));
  else deps_.log.logEvent("warn", "sync", "Descarte falló: " + messageOf(discarded.failure));
  updateRetryTimer();
  changed();
}

void SalePresenter::updateRetryTimer() {
  // Retrying needs both queued work and a connection, so this is called after either may have
  // changed. The timer is touched only when its state has to differ.
  bool want = failed_->view().pendingCount > 0 && deps_.connectivity.online();
  if (want != retryTimer_->enabled()) retryTimer_->setEnabled(want);
}

void SalePresenter::applyStock(std::vector<offline::StockUpdate> updates) {
  // Updates that arrive before the catalog is loaded are dropped, as there are no rows to put them
  // on. Those applied are also reported through serverFiguresNow(), which lists passed to
  // takeProducts() are not.
  if (!catalog_->loaded() || updates.empty()) return;
  catalog_->setProducts(offline::applyStockUpdates(catalog_->products(), updates), true);
  std::vector<std::string> ids;
  for (const auto& u : updates) ids.push_back(u.productId);
  catalog_->serverFiguresNow(ids);
  catalogChanged();
}

void SalePresenter::connectivityChanged(bool online) {
  liveStock_->update(deps_.session.branchId, online);
  if (online && state().opened) spawn(reconnected());
  updateRetryTimer();
  changed();
}

// Queued work goes out before the catalog is read again, so that the fresh stock figures can
// already count the sales made offline.
Task<void> SalePresenter::reconnected() {
  auto sync = step(syncFromSaleScreen());
  co_await std::move(sync);
  auto reload = step(reloadCatalog());
  co_await std::move(reload);
}

}  // namespace tallix::pos
