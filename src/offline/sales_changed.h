#pragma once
// "tallix:sales-changed": told after every sale and own consumption made on the
// sale screen, so that lists elsewhere (returns) reload quietly.
#include <functional>

#include "offline/connectivity.h"

namespace tallix::offline {

class SalesChanged {
 public:
  static constexpr const char* kName = "tallix:sales-changed";
  void emit() { listeners_.notify(); }
  Subscription listen(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

 private:
  Listeners<> listeners_;
};

}  // namespace tallix::offline
