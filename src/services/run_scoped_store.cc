/*
 * Keeps string values in a plain map and, on top of such a store, a shift marker that still works
 * when the store is missing or throws.
 */
#include "services/run_scoped_store.h"

#include <exception>

namespace tallix::core {

std::optional<std::string> MemoryRunScopedStore::get(const std::string& key) {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryRunScopedStore::set(const std::string& key, const std::string& value) { values_[key] = value; }

void MemoryRunScopedStore::remove(const std::string& key) { values_.erase(key); }

void ShiftAliveMarker::setShiftAlive() {
  flag_ = true;
  if (!store_) return;
  try {
    store_->set(kShiftAliveKey, "1");
  } catch (const std::exception&) {
  }
}

void ShiftAliveMarker::clearShiftAlive() {
  flag_ = false;
  if (!store_) return;
  try {
    store_->remove(kShiftAliveKey);
  } catch (const std::exception&) {
  }
}

bool ShiftAliveMarker::isShiftAlive() const {
  if (!store_) return flag_;
  try {
    // A store that answers overrules the flag: an absent key is nullopt, which is not "1", so the
    // result is false even while flag_ is true.
    return store_->get(kShiftAliveKey) == "1";
  } catch (const std::exception&) {
    return flag_;
  }
}

}  // namespace tallix::core
