#pragma once
// One JSON type for the whole program. Ordered, because records keep their key
// order (the sale payload is sent exactly as built) and unknown product fields
// must survive a round trip unchanged.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallix {
using Json = nlohmann::ordered_json;

// JSON text that never throws on text that is not valid UTF-8 (a Latin-1
// proxy page inside a server message): such bytes become U+FFFD.
inline std::string dumpText(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The truth test of a loosely typed value (records written by earlier versions
// or other servers): false, 0, "" and null are false.
inline bool jsonTruthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return v.is_object() || v.is_array();
}

// Documents of the platform nest a handful of levels. Anything deeper is refused
// while parsing, before a value is built: copying and destroying a value nested
// thousands of levels deep runs out of stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

enum class JsonFailure { none, malformed, tooDeep };

// Thrown by parseJsonOrThrow.
class JsonInputError : public std::runtime_error {
 public:
  JsonInputError(JsonFailure failure, const std::string& what) : std::runtime_error(what), failure_(failure) {}
  JsonFailure failure() const { return failure_; }

 private:
  JsonFailure failure_;
};

namespace json_detail {
// Builds the value like the library's own parser, refusing the first container
// that opens past the depth limit.
class DepthLimitedSax {
 public:
  explicit DepthLimitedSax(Json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(pos, token, e);
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    tooDeep_ = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};
}  // namespace json_detail

// The one way to parse JSON that comes from outside the program (server answers,
// Realtime and view messages, stored records, request bodies). Answers a
// discarded value when the text is not JSON or nests deeper than kMaxJsonDepth;
// `failure` (when given) says which.
inline Json parseJson(std::string_view text, JsonFailure* failure = nullptr) {
  Json out;
  json_detail::DepthLimitedSax sax(out);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
  JsonFailure why = ok ? JsonFailure::none : sax.tooDeep() ? JsonFailure::tooDeep : JsonFailure::malformed;
  if (failure) *failure = why;
  if (why != JsonFailure::none) return Json(Json::value_t::discarded);
  return out;
}

// parseJson for places where bad text is a fault of the store it came from.
inline Json parseJsonOrThrow(std::string_view text) {
  JsonFailure failure;
  Json out = parseJson(text, &failure);
  if (failure == JsonFailure::tooDeep)
    throw JsonInputError(failure, "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (failure == JsonFailure::malformed) throw JsonInputError(failure, "malformed JSON");
  return out;
}
}  // namespace tallix
