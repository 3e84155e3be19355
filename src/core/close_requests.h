#pragma once
// The main window's close requests, on the core thread. The shell refuses
// every close and hands it here; whoever listens (the frame, while it exists)
// decides what happens instead.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tallix::core {

class CloseRequests {
 public:
  // Listens until the returned remover is called.
  std::function<void()> listen(std::function<void()> fn) {
    auto id = next_++;
    (*listeners_)[id] = std::move(fn);
    std::weak_ptr<Map> weak = listeners_;
    return [weak, id] {
      if (auto l = weak.lock()) l->erase(id);
    };
  }
  // False when nobody listens: the caller closes as usual.
  bool request() {
    if (listeners_->empty()) return false;
    auto snapshot = *listeners_;
    for (auto& [id, fn] : snapshot) fn();
    return true;
  }

 private:
  using Map = std::map<std::uint64_t, std::function<void()>>;
  std::shared_ptr<Map> listeners_ = std::make_shared<Map>();
  std::uint64_t next_ = 1;
};

}  // namespace tallix::core
