/*
 * Turns peso amounts, plain numbers and epoch milliseconds into text. Money goes through one
 * chain: formatPesos calls wholePesos, which bounds the amount and rounds it with roundHalfUp, and
 * groupThousands then puts in the dots by hand. The date texts share formatInZone and differ only
 * in pattern and zone: the host's zone for lists and local keys, a named zone for receipts and UTC
 * keys. Nothing is kept between calls. A failed ICU setup throws for dates, while formatNumberEsCl
 * falls back to plainDecimal.
 */
#include "runtime/es_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "runtime/checked_integer.h"

namespace tallix {

// Adding a half and flooring sends ties upward for either sign: 2.5 gives 3, and -2.5 gives
// floor(-2.0), which is -2.
double roundHalfUp(double value) {
  double r = std::floor(value + 0.5);
  return r == 0 ? 0.0 : r;  // no "-0"
}

std::string groupThousands(std::int64_t value) {
  // Spanish CLDR data skips the separator in four-digit numbers; Chilean
  // receipts and screens always group, so the grouping is done here.
  bool negative = value < 0;
  // The negation is done in unsigned arithmetic because the magnitude of the lowest int64 does not
  // fit in a signed one.
  std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(v);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (negative) out.push_back('-');
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in where the digits still to come are a multiple of three: for 12500 only at i =
    // 2, with 3 left, giving 12.500.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

std::int64_t wholePesos(double amount) {
  constexpr double kBound = 1e15;
  // Tested before the clamp, since NaN compares false with both bounds and would not be caught
  // there.
  if (std::isnan(amount)) return 0;
  return toInteger<std::int64_t>(roundHalfUp(std::clamp(amount, -kBound, kBound))).value_or(0);
}

std::string formatPesos(double amount) {
  // Appended rather than "$" + …: GCC 12 -O3 warns falsely on that form.
  std::string out = "$";
  out += groupThousands(wholePesos(amount));
  return out;
}

std::string formatNumberEsCl(double value, int maxFractionDigits) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale("es", "CL"))
                       .grouping(UNUM_GROUPING_ON_ALIGNED)
                       .roundingMode(UNUM_ROUND_HALFUP)
                       .precision(icu::number::Precision::maxFraction(maxFractionDigits));
  auto formatted = formatter.formatDouble(value, status);
  if (U_FAILURE(status)) return plainDecimal(value);
  std::string out;
  formatted.toString(status).toUTF8String(out);
  return out;
}

std::string plainDecimal(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

namespace {
// Takes ownership of zone: the unique_ptr frees it when the pattern is refused, and otherwise the
// formatter owns it from adoptTimeZone on.
std::string formatInZone(std::int64_t epochMs, const std::string& pattern, icu::TimeZone* zone) {
  std::unique_ptr<icu::TimeZone> owned(zone);
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern), icu::Locale("es", "CL"), status);
  if (U_FAILURE(status)) throw std::runtime_error("date pattern");
  fmt.adoptTimeZone(owned.release());
  icu::UnicodeString out;
  fmt.format(static_cast<UDate>(epochMs), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}
}  // namespace

std::string formatDatePattern(std::int64_t epochMs, const std::string& pattern, const std::string& timeZoneId) {
  return formatInZone(epochMs, pattern, icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
}

std::string formatLocalDateTime(std::int64_t epochMs) {
  return formatInZone(epochMs, "dd-MM-yyyy, HH:mm:ss", icu::TimeZone::detectHostTimeZone());
}

std::string formatReceiptDate(std::int64_t epochMs) {
  return formatDatePattern(epochMs, "dd-MM-yy, HH:mm", "America/Santiago");
}

std::int64_t localDaysBefore(std::int64_t epochMs, int days) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::TimeZone::detectHostTimeZone(), status));
  if (U_FAILURE(status)) throw std::runtime_error("calendar");
  // ICU calls do nothing once status holds a failure, so the steps run unchecked and one test at
  // the end covers them.
  cal->setTime(static_cast<UDate>(epochMs), status);
  cal->add(UCAL_DATE, -days, status);
  UDate moved = cal->getTime(status);
  auto ms = toInteger<std::int64_t>(moved);
  if (U_FAILURE(status) || !ms) throw std::runtime_error("calendar");
  return *ms;
}

std::string localDateKey(std::int64_t epochMs) {
  return formatInZone(epochMs, "yyyy-MM-dd", icu::TimeZone::detectHostTimeZone());
}

std::string utcDateKey(std::int64_t epochMs) {
  return formatDatePattern(epochMs, "yyyy-MM-dd", "UTC");
}

}  // namespace tallix
