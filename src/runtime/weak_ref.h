#pragma once
// "Is my owner still there", for work that may outlive the object that started
// it: a timer's handler, a detached coroutine, a callback handed to a service.
// The owner keeps a WeakRefFactory as a member; what it hands out checks before
// it touches the owner:
//
//   timer->async_wait([self = weak_.ref()](error_code ec) {
//     if (auto* me = self.get()) me->tick();
//   });
//
// In the spirit of Chromium's WeakPtr. Core thread only: a check and the use
// that follows it must happen in the same turn.
#include <memory>

namespace tallix {

template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  // The owner, or null once it has gone.
  T* get() const { return alive_.expired() ? nullptr : owner_; }
  explicit operator bool() const { return !alive_.expired(); }

 private:
  template <class>
  friend class WeakRefFactory;
  WeakRef(std::weak_ptr<const void> alive, T* owner) : alive_(std::move(alive)), owner_(owner) {}
  std::weak_ptr<const void> alive_;
  T* owner_ = nullptr;
};

template <class T>
class WeakRefFactory {
 public:
  explicit WeakRefFactory(T* owner) : owner_(owner) {}
  WeakRefFactory(const WeakRefFactory&) = delete;
  WeakRefFactory& operator=(const WeakRefFactory&) = delete;

  WeakRef<T> ref() const { return WeakRef<T>(alive_, owner_); }
  // The owner is going (its destructor has begun): every reference fails from now.
  void invalidate() { alive_.reset(); }

 private:
  T* owner_;
  std::shared_ptr<const void> alive_ = std::make_shared<char>();
};

}  // namespace tallix
