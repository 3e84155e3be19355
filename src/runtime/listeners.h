#pragma once
// Listener lists for the core thread: whoever holds the Subscription keeps
// hearing, and a listener may unsubscribe others (or itself) while being told.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tallix {

// Keeps a listener registered for as long as it lives.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    reset();
    cancel_ = std::exchange(o.cancel_, nullptr);
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }

 private:
  std::function<void()> cancel_;
};

template <class... Args>
class Listeners {
 public:
  Subscription add(std::function<void(Args...)> fn) {
    auto id = next_++;
    list_->emplace(id, std::move(fn));
    std::weak_ptr<Map> list = list_;
    return Subscription([list, id] {
      if (auto l = list.lock()) l->erase(id);
    });
  }
  void notify(Args... args) {
    auto snapshot = *list_;
    std::weak_ptr<Map> alive = list_;
    for (auto& [id, fn] : snapshot) {
      auto l = alive.lock();
      if (!l) return;
      if (l->count(id)) fn(args...);
    }
  }

 private:
  using Map = std::map<std::uint64_t, std::function<void(Args...)>>;
  std::shared_ptr<Map> list_ = std::make_shared<Map>();
  std::uint64_t next_ = 1;
};

}  // namespace tallix
