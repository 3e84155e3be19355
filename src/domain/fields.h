#pragma once
// The one way the program reads fields of JSON it did not write itself
// (server answers, stored records, the release feed): leniently. A field that
// is missing or of another type reads as empty, and a number may arrive as
// text ("7"), as older servers and proxies send it.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/json.h"

namespace tallix {

// The one range of every number read from a record (prices, quantities, stock,
// amounts, counts): a finite value beyond it is clamped to it. No figure of a
// shop comes near it, and below it a price times a quantity stays exact and
// far inside 64-bit integers, so a broken or hostile answer cannot make later
// arithmetic overflow.
inline constexpr double kRecordNumberLimit = 1e9;

// A JSON value read as a number the way the server's own clients read it:
// numbers as they are, booleans as 1/0, null as 0, numeric text parsed
// (blank text is 0), clamped to kRecordNumberLimit; anything else (infinite
// or not a number) is unreadable.
std::optional<double> readNumber(const Json& value);
// Unreadable counts as 0.
double numberOr0(const Json& value);
// Whole values become JSON integers (3, not 3.0), others stay doubles.
Json jsonNumber(double value);

// Fields of an object (j may be any value; a non-object has no fields).
double numberField(const Json& j, const char* key);                 // 0 when absent or unreadable
std::optional<double> optNumberField(const Json& j, const char* key);  // none when absent, null or unreadable
std::string textField(const Json& j, const char* key, std::string fallback = {});
std::optional<std::string> optTextField(const Json& j, const char* key);
std::optional<bool> optBoolField(const Json& j, const char* key);
const Json& objectField(const Json& j, const char* key);  // {} when absent
const Json& listField(const Json& j, const char* key);    // [] when absent
// The text of a field of a nested object ("register": {"name"}), none when absent.
std::optional<std::string> nestedTextField(const Json& j, const char* object, const char* key);
// Ids may come as numbers from older servers; they are compared as text.
std::string idText(const Json& v);

}  // namespace tallix
