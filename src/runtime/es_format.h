#pragma once
// The one place where money, numbers and dates become text for people:
// es-CL number format and the America/Santiago receipt time.
#include <cstdint>
#include <string>

namespace tallix {

// Halves up to the next whole number (-0.5 goes to 0), as every peso amount.
double roundHalfUp(double value);

// A whole number of pesos for arithmetic: halves up, not-a-number is 0, and
// anything beyond ±1e15 (infinity too) stays at that bound, so sums of many of
// them never leave 64-bit integers.
std::int64_t wholePesos(double amount);

// es-CL grouping of a whole number: 12500 -> "12.500", -1500 -> "-1.500".
std::string groupThousands(std::int64_t value);

// "$" and the amount rounded to whole pesos with es-CL grouping: $1.234.567.
std::string formatPesos(double amount);

// es-CL number with up to maxFractionDigits decimals: 12500.5 -> "12.500,5".
std::string formatNumberEsCl(double value, int maxFractionDigits = 3);

// Plain decimal notation, shortest form, no grouping: 2, 0.375, -1.5.
std::string plainDecimal(double value);

// A moment as text in a time zone with an ICU date pattern.
std::string formatDatePattern(std::int64_t epochMs, const std::string& pattern, const std::string& timeZoneId);

// A moment in the machine's own zone, as lists show it: "15-12-2026, 13:45:07".
std::string formatLocalDateTime(std::int64_t epochMs);

// Receipt time: "dd-MM-yy, HH:mm" in America/Santiago.
std::string formatReceiptDate(std::int64_t epochMs);

// The moment `days` calendar days before epochMs in the machine's zone, at the
// same wall-clock time (a day across a clock change is not 24 hours).
std::int64_t localDaysBefore(std::int64_t epochMs, int days);

// Calendar date keys "2026-03-01": of the machine's zone, and of UTC.
std::string localDateKey(std::int64_t epochMs);
std::string utcDateKey(std::int64_t epochMs);

}  // namespace tallix
