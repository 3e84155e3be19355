#pragma once
// The shapes a number field arrives in from servers and stored records, and
// what the program reads each as. Every reader of a record must agree.
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.h"

namespace tallix::testing {

struct NumberShape {
  std::string name;
  std::optional<Json> value;  // none: the field is absent
  double reads;               // what the field counts as
};

inline std::vector<NumberShape> numberShapes() {
  return {{"number", Json(7), 7},       {"numeric text", Json("7"), 7}, {"empty text", Json(""), 0},
          {"null", Json(nullptr), 0},   {"absent", std::nullopt, 0},    {"garbage", Json("siete"), 0}};
}

inline Json withField(Json object, const char* key, const NumberShape& s) {
  if (s.value) object[key] = *s.value;
  return object;
}

}  // namespace tallix::testing
