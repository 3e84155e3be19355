#pragma once
// Reading the server's records leniently: a field that is missing or of
// another type reads as empty.
#include <optional>
#include <string>

#include "runtime/json.h"

namespace tallix::backoffice {

inline std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline double numberOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

inline const Json& objectOf(const Json& j, const char* key) {
  static const Json empty = Json::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

// The text of a field of a nested object ("register": {"name"}), none when absent.
inline std::optional<std::string> nestedTextOf(const Json& j, const char* object, const char* key) {
  auto it = j.find(object);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  auto field = it->find(key);
  if (field == it->end() || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

inline const Json& listOf(const Json& j, const char* key) {
  static const Json empty = Json::array();
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : empty;
}

}  // namespace tallix::backoffice
