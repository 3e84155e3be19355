#pragma once
// Awaiting a presenter's step and keeping its failure instead of unwinding:
//
//   auto sent = co_await attempt(step(postReturn(...)));
//   if (!sent) edit().error = core::apiErrorMessageOr(sent.failure, "Error al devolver");
//
// A presenter that has gone still ends the coroutine (PresenterGone passes through).
#include <exception>
#include <optional>
#include <type_traits>

#include "bridge/presenter.h"
#include "runtime/async.h"

namespace tallix::bridge {

template <class T>
struct Attempt {
  std::optional<T> value;
  std::exception_ptr failure;
  explicit operator bool() const { return value.has_value(); }
};

template <>
struct Attempt<void> {
  std::exception_ptr failure;
  explicit operator bool() const { return !failure; }
};

template <class T>
Task<Attempt<T>> attempt(Task<T> op) {
  Attempt<T> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
    } else {
      result.value.emplace(co_await std::move(op));
    }
  } catch (const PresenterGone&) {
    throw;
  } catch (...) {
    result.failure = std::current_exception();
  }
  co_return result;
}

}  // namespace tallix::bridge
