#include "runtime/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace tallix {
namespace {
std::atomic<bool> gVirtual{false};
std::atomic<std::int64_t> gVirtualNow{0};
std::atomic<std::int64_t> gVirtualWallBase{0};
}  // namespace

Clock::time_point Clock::now() noexcept {
  if (gVirtual.load(std::memory_order_acquire)) return time_point(duration(gVirtualNow.load()));
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  return time_point(std::chrono::duration_cast<duration>(d));
}

std::int64_t Clock::wallNowMs() noexcept {
  if (gVirtual.load(std::memory_order_acquire)) return gVirtualWallBase.load() + gVirtualNow.load();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Clock::useVirtualTime(std::int64_t wallStartMs) {
  gVirtualNow = 1'000'000;  // well above zero so "earlier" times stay positive
  gVirtualWallBase = wallStartMs - 1'000'000;
  gVirtual = true;
}
void Clock::useRealTime() { gVirtual = false; }
bool Clock::isVirtual() noexcept { return gVirtual.load(); }
void Clock::advanceVirtual(duration by) { gVirtualNow += by.count(); }
void Clock::setVirtual(time_point at) { gVirtualNow = at.time_since_epoch().count(); }

namespace {
// A timer set "never" (an Event's) must not reach the kernel as is: converted
// to nanoseconds it overflows, timerfd refuses it and the loop spins. The loop
// wakes at least once a day and waits again.
Clock::duration clampedWait(Clock::duration d) {
  if (d.count() < 0) return Clock::duration(0);
  return d > ClockWaitTraits::kLongestWait ? ClockWaitTraits::kLongestWait : d;
}
}  // namespace

Clock::duration ClockWaitTraits::to_wait_duration(const Clock::duration& d) {
  if (Clock::isVirtual()) return Clock::duration(0);
  return clampedWait(d);
}
Clock::duration ClockWaitTraits::to_wait_duration(const Clock::time_point& t) {
  if (Clock::isVirtual()) return Clock::duration(0);
  auto now = Clock::now();
  if (t <= now) return Clock::duration(0);  // t - now could overflow for a time far back
  return clampedWait(t - now);
}

std::string formatIsoUtc(std::int64_t epochMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(epochMs)};
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(t - day);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

std::string isoNow() { return formatIsoUtc(Clock::wallNowMs()); }

bool parseIsoUtc(const std::string& text, std::int64_t& epochMs) {
  int y, mo, d, h, mi, s, ms = 0;
  char z = 0;
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return false;
  const char* rest = text.c_str() + n;
  if (*rest == '.') {
    int digits = 0;
    ms = 0;
    ++rest;
    while (*rest >= '0' && *rest <= '9') {
      if (digits < 3) ms = ms * 10 + (*rest - '0');
      ++digits;
      ++rest;
    }
    if (digits == 0) return false;
    for (int i = digits; i < 3; ++i) ms *= 10;
  }
  z = *rest;
  if (z != 'Z' || rest[1] != '\0') return false;
  // Fields past their range carry into the next one, as the C library's timegm does.
  using namespace std::chrono;
  const year_month first = year(y) / January + months(mo - 1);
  const sys_seconds at = sys_days(first / 1) + days(d - 1) + hours(h) + minutes(mi) + seconds(s);
  epochMs = static_cast<std::int64_t>(at.time_since_epoch().count()) * 1000 + ms;
  return true;
}

}  // namespace tallix
