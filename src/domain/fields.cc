/*
 * Turns loosely typed JSON into plain C++ values. The field readers go through fieldOf, which
 * answers null for a non-object or an absent key, and the numeric ones then through readNumber,
 * which sets the accepted forms and the range. Callers choose between a default and an empty
 * optional by the function they call.
 */
#include "domain/fields.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "runtime/checked_integer.h"

namespace tallix {

namespace {

std::string trimCopy(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// Checks the whole text first, because strtod alone would take "0x10", "inf" or the front of
// "12abc". "5.", ".5" and "-1e3" pass; ".", "1e" and "1,5" do not.
bool isDecimalLiteral(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == n;
}

double clampToRecordRange(double d) { return std::clamp(d, -kRecordNumberLimit, kRecordNumberLimit); }

const Json* fieldOf(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

std::optional<double> readNumber(const Json& value) {
  if (value.is_number()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return clampToRecordRange(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_null()) return 0.0;
  if (value.is_string()) {
    auto t = trimCopy(value.get<std::string>());
    if (t.empty()) return 0.0;
    if (!isDecimalLiteral(t)) return std::nullopt;
    double d = std::strtod(t.c_str(), nullptr);
    // "1e999" is well formed but overflows to infinity, so it is unreadable; "5e9" is finite and
    // clamps to 1e9.
    if (!std::isfinite(d)) return std::nullopt;
    return clampToRecordRange(d);
  }
  return std::nullopt;
}

double numberOr0(const Json& value) { return readNumber(value).value_or(0.0); }

Json jsonNumber(double value) {
  if (value == std::floor(value)) {
    // A whole value that toInteger refuses stays a double.
    if (auto whole = toInteger<std::int64_t>(value, 9.0e15)) return *whole;
  }
  return value;
}

double numberField(const Json& j, const char* key) {
  const Json* v = fieldOf(j, key);
  return v ? numberOr0(*v) : 0.0;
}

std::optional<double> optNumberField(const Json& j, const char* key) {
  const Json* v = fieldOf(j, key);
  // Null is tested here because readNumber would make it 0.
  if (!v || v->is_null()) return std::nullopt;
  return readNumber(*v);
}

std::string textField(const Json& j, const char* key, std::string fallback) {
  const Json* v = fieldOf(j, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::optional<std::string> optTextField(const Json& j, const char* key) {
  const Json* v = fieldOf(j, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> optBoolField(const Json& j, const char* key) {
  const Json* v = fieldOf(j, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// The result refers into j or to a shared empty object, so j must outlive it.
const Json& objectField(const Json& j, const char* key) {
  static const Json empty = Json::object();
  const Json* v = fieldOf(j, key);
  return v && v->is_object() ? *v : empty;
}

const Json& listField(const Json& j, const char* key) {
  static const Json empty = Json::array();
  const Json* v = fieldOf(j, key);
  return v && v->is_array() ? *v : empty;
}

std::optional<std::string> nestedTextField(const Json& j, const char* object, const char* key) {
  const Json* o = fieldOf(j, object);
  // A field of another type needs no test: optTextField finds no fields in a non-object.
  return o ? optTextField(*o, key) : std::nullopt;
}

// 7 and 7.0 both give "7"; a value that is neither text nor number gives empty text.
std::string idText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number()) return jsonNumber(v.get<double>()).dump();
  return {};
}

}  // namespace tallix
