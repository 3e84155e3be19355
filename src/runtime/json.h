#pragma once
// One JSON type for the whole program. Ordered, because records keep their key
// order (the sale payload is sent exactly as built) and unknown product fields
// must survive a round trip unchanged.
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
}
