#pragma once
// JSON texts nested to a chosen depth, for the tests of every place that parses
// outside input.
#include <cstddef>
#include <string>
#include <vector>

#include "runtime/json.h"

namespace tallix {

// `levels` arrays, one inside the other, around a number (depth == levels).
inline std::string nestedArrays(std::size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// The two sides of the limit and one far past it, for table tests: the
// number of levels a value may add inside a document that already has `outer`.
struct NestingCase {
  std::size_t levels;
  bool accepted;
};
inline std::vector<NestingCase> nestingCases(std::size_t outer) {
  return {{kMaxJsonDepth - outer, true}, {kMaxJsonDepth - outer + 1, false}, {100000, false}};
}

}  // namespace tallix
