#pragma once
// The one door from a number to an integer. Casting a double that is not a
// number or lies outside the target type is undefined behaviour (the sanitizer
// build stops there; x86 makes it the most negative 64-bit number), so every
// amount, quantity, weight and price typed or received passes through here.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "runtime/json.h"

namespace tallix {

// The value truncated toward zero, as a cast would (round first when that is
// meant), or none when it is not a number, beyond ±limit, or outside Int.
template <std::integral Int = std::int64_t>
std::optional<Int> toInteger(double value, double limit = std::numeric_limits<double>::infinity()) {
  if (!(std::fabs(value) <= limit)) return std::nullopt;  // NaN fails here too
  const double whole = std::trunc(value);
  // 2^digits is the type's maximum plus one, and exact as a double.
  const double past = std::ldexp(1.0, std::numeric_limits<Int>::digits);
  const double lowest = std::numeric_limits<Int>::is_signed ? -past : 0.0;
  if (!(whole >= lowest && whole < past)) return std::nullopt;
  return static_cast<Int>(whole);
}

// An integer of another width or sign, none when it does not fit.
template <std::integral Int, std::integral From>
  requires(!std::same_as<From, bool>)
std::optional<Int> toInteger(From value) {
  if (!std::in_range<Int>(value)) return std::nullopt;
  return static_cast<Int>(value);
}

// A JSON whole number as Int, none for anything else or a number Int cannot
// hold (a view message's 4294967297 is not 1, nor 1e20 anything).
template <std::integral Int>
std::optional<Int> integerOf(const Json& v) {
  if (v.is_number_unsigned()) return toInteger<Int>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return toInteger<Int>(v.get<std::int64_t>());
  if (v.is_number_float() && v.get<double>() == std::trunc(v.get<double>())) return toInteger<Int>(v.get<double>());
  return std::nullopt;
}

}  // namespace tallix
