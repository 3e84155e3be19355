#pragma once
// The injected clock. Production reads the real clocks; tests switch the
// process to virtual time and advance it by hand (see TestLoop), so every
// timer rule runs deterministically without sleeping.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/wait_traits.hpp>

namespace tallix {

struct Clock {
  using duration = std::chrono::milliseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock, duration>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;

  // Milliseconds since 1970-01-01 UTC, for record times and log entries.
  static std::int64_t wallNowMs() noexcept;

  // Virtual time control (tests only).
  static void useVirtualTime(std::int64_t wallStartMs = 1767225600000 /* 2026-01-01T00:00:00Z */);
  static void useRealTime();
  static bool isVirtual() noexcept;
  static void advanceVirtual(duration by);
  static void setVirtual(time_point at);
};

// Under virtual time a timer must never make the loop block on the real clock.
// A real wait is at most a day, however far the expiry.
struct ClockWaitTraits {
  static constexpr Clock::duration kLongestWait{24LL * 60 * 60 * 1000};
  static Clock::duration to_wait_duration(const Clock::duration& d);
  static Clock::duration to_wait_duration(const Clock::time_point& t);
};

using Timer = boost::asio::basic_waitable_timer<Clock, ClockWaitTraits>;

// ISO-8601 UTC with milliseconds and Z: 2025-01-31T12:34:56.789Z.
std::string formatIsoUtc(std::int64_t epochMs);
std::string isoNow();
// Parses the form above (milliseconds optional); false when it is not one.
bool parseIsoUtc(const std::string& text, std::int64_t& epochMs);

}  // namespace tallix
