/*
 * Checks the conversion between milliseconds since 1970 and ISO text in UTC, in both directions,
 * and a clock that stands still until it is advanced.
 */
#include <gtest/gtest.h>

#include "runtime/clock.h"

namespace tallix {

TEST(IsoTime, FormatsAndParsesUtcWithMilliseconds) {
  struct Case { std::int64_t ms; const char* text; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1738326896789, "2025-01-31T12:34:56.789Z"},
      {1736082420000, "2025-01-05T13:07:00.000Z"},
      {1709208000001, "2024-02-29T12:00:00.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatIsoUtc(c.ms), c.text);
    std::int64_t back = -1;
    ASSERT_TRUE(parseIsoUtc(c.text, back)) << c.text;
    EXPECT_EQ(back, c.ms);
  }
  std::int64_t v;
  // The T and the closing Z are required, while the fraction may be left out and then counts as
  // zero milliseconds.
  EXPECT_FALSE(parseIsoUtc("2025-01-31 12:34:56", v));
  EXPECT_FALSE(parseIsoUtc("2025-01-31T12:34:56.789", v));
  ASSERT_TRUE(parseIsoUtc("2025-01-31T12:34:56Z", v));
  EXPECT_EQ(v, 1738326896000);
  // Fields past their range carry over, as they always have.
  ASSERT_TRUE(parseIsoUtc("2025-12-31T24:00:00Z", v));
  // Hour 24 of 31 December is hour 0 of the next day, which here also carries into the next year.
  EXPECT_EQ(formatIsoUtc(v), "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(parseIsoUtc("2025-02-29T00:00:00Z", v));
  // 2025 has no 29 February, so the extra day becomes 1 March.
  EXPECT_EQ(formatIsoUtc(v), "2025-03-01T00:00:00.000Z");
}

TEST(VirtualClock, OnlyMovesWhenAdvanced) {
  Clock::useVirtualTime(1767225600000);
  auto t0 = Clock::now();
  EXPECT_EQ(Clock::wallNowMs(), 1767225600000);
  Clock::advanceVirtual(std::chrono::milliseconds(1500));
  EXPECT_EQ((Clock::now() - t0).count(), 1500);
  EXPECT_EQ(formatIsoUtc(Clock::wallNowMs()), "2026-01-01T00:00:01.500Z");
  // The clock mode is set through static calls and outlives this test, so real time has to be
  // restored for whatever runs next in the process.
  Clock::useRealTime();
}

}  // namespace tallix
