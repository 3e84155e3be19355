/*
 * Saves the sale draft of a branch on three occasions: a debounced change, a periodic tick and the
 * interface going away. They all meet in one function, which reads the current values and does
 * nothing while a confirmation runs or once the owner is gone. The timer callbacks hold weak
 * references to the shared state, so a pending timer does not keep it alive. Restoring reads the
 * stored draft back once.
 */
#include "offline/draft_autosave.h"
#include "domain/fields.h"

namespace tallix::offline {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// Empty content deletes the stored draft only when mayDelete is set, as the debounced change does.
// The periodic tick and leaving() pass false, so a screen that is empty because nothing was
// entered yet does not wipe a draft still to be restored.
void spawnSave(const std::shared_ptr<DraftAutosave::Impl>& impl, bool mayDelete) {
  if (impl->confirming || impl->gone) return;
  auto draft = impl->current();
  bool content = draftHasContent(draft);
  if (!content && !mayDelete) return;
  auto op = content ? impl->store.saveDraft(draftToJson(impl->branchId, draft)) : impl->store.deleteDraft(impl->branchId);
  // A failed save leaves the previous draft; the next change or tick tries again.
  asio::co_spawn(impl->ex, std::move(op), [](std::exception_ptr) {});
}

void schedulePeriodic(const std::shared_ptr<DraftAutosave::Impl>& impl, std::shared_ptr<Timer> timer) {
  std::weak_ptr<DraftAutosave::Impl> weak = impl;
  timer->async_wait([weak, timer](boost::system::error_code ec) {
    auto impl = weak.lock();
    if (ec || !impl || impl->gone || impl->periodic != timer) return;
    // Counting from the previous expiry rather than from now keeps the ticks at 15, 30 and 45 s
    // even if a handler runs late.
    timer->expires_at(timer->expiry() + DraftAutosave::kPeriodic);
    schedulePeriodic(impl, timer);
    spawnSave(impl, false);
  });
}

}  // namespace

bool draftHasContent(const DraftContent& d) {
  return (d.cart.is_array() && !d.cart.empty()) || d.consumoPropio || !blank(d.receivedAmount);
}

Json draftToJson(const std::string& branchId, const DraftContent& d) {
  return Json{{"branchId", branchId},         {"cart", d.cart},
              {"paymentMethod", d.paymentMethod}, {"receivedAmount", d.receivedAmount},
              {"consumoPropio", d.consumoPropio}, {"search", d.search},
              {"categoryId", d.categoryId}};
}

DraftContent draftFromJson(const Json& r) {
  DraftContent d;
  if (r.contains("cart") && r["cart"].is_array()) d.cart = r["cart"];
  d.paymentMethod = textField(r, "paymentMethod");
  d.receivedAmount = textField(r, "receivedAmount");
  d.consumoPropio = r.contains("consumoPropio") && r["consumoPropio"].is_boolean() && r["consumoPropio"].get<bool>();
  d.search = textField(r, "search");
  d.categoryId = textField(r, "categoryId");
  return d;
}

DraftAutosave::DraftAutosave(asio::any_io_executor ex, SyncStore& store, std::string branchId,
                             std::function<DraftContent()> current)
    : impl_(std::make_shared<Impl>(Impl{ex, store, std::move(branchId), std::move(current), false, false, false, nullptr, nullptr})) {
  impl_->periodic = std::make_shared<Timer>(ex);
  impl_->periodic->expires_after(kPeriodic);
  schedulePeriodic(impl_, impl_->periodic);
}

DraftAutosave::~DraftAutosave() {
  impl_->gone = true;
  if (impl_->debounce) impl_->debounce->cancel();
  impl_->periodic->cancel();
}

Task<std::optional<DraftContent>> DraftAutosave::restore() {
  auto impl = impl_;
  if (impl->restored) co_return std::nullopt;
  // Set before the suspension, so a second call made while the load is running gets nothing.
  impl->restored = true;
  auto stored = co_await impl->store.loadDraft(impl->branchId);
  if (!stored || !stored->is_object() || stored->value("branchId", "") != impl->branchId) co_return std::nullopt;
  auto draft = draftFromJson(*stored);
  if (!draftHasContent(draft)) co_return std::nullopt;
  co_return draft;
}

void DraftAutosave::changed() {
  auto impl = impl_;
  if (impl->debounce) impl->debounce->cancel();
  auto timer = std::make_shared<Timer>(impl->ex);
  impl->debounce = timer;
  timer->expires_after(kDebounce);
  std::weak_ptr<Impl> weak = impl;
  timer->async_wait([weak, timer](boost::system::error_code ec) {
    auto impl = weak.lock();
    // Only the timer of the latest change may save; an older one whose wait had already finished
    // no longer matches.
    if (ec || !impl || impl->gone || impl->debounce != timer) return;
    impl->debounce.reset();
    spawnSave(impl, true);
  });
}

void DraftAutosave::leaving() { spawnSave(impl_, false); }

void DraftAutosave::setConfirming(bool confirming) { impl_->confirming = confirming; }

}  // namespace tallix::offline
