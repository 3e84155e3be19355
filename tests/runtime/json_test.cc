/*
 * Pins how the JSON parser treats nesting and malformed text. Texts are built at the depth limit,
 * one level past it and far past it, and for each the reported failure and the discarded value are
 * checked together. An accepted value is then walked down to its core, so a result cut short would
 * be noticed. The throwing form has to give the same reasons through its exception.
 */
#include <gtest/gtest.h>

#include "support/json_nesting.h"
#include "runtime/json.h"

namespace tallix {

TEST(ParseJson, RefusesNestingPastTheLimitBeforeBuildingTheValue) {
  auto objects = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "{\"k\":";
    s += "true";
    return s + std::string(n, '}');
  };
  auto mixed = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i % 2 ? "{\"k\":" : "[";
    s += "null";
    // Closers go from the innermost level outwards. For n = 2 the text is [{"k":null}]: level 1
    // closes with a brace before level 0 closes with a bracket.
    for (std::size_t i = n; i-- > 0;) s += i % 2 ? "}" : "]";
    return s;
  };
  std::string siblings = "[";
  for (int i = 0; i < 5000; ++i) siblings += i ? ",[[1]]" : "[[1]]";
  siblings += "]";
  struct Case {
    std::string text;
    JsonFailure expected;
  };
  const Case cases[] = {
      {nestedArrays(kMaxJsonDepth), JsonFailure::none},
      {objects(kMaxJsonDepth), JsonFailure::none},
      {mixed(kMaxJsonDepth), JsonFailure::none},
      {nestedArrays(kMaxJsonDepth + 1), JsonFailure::tooDeep},
      {objects(kMaxJsonDepth + 1), JsonFailure::tooDeep},
      {mixed(kMaxJsonDepth + 1), JsonFailure::tooDeep},
      // Far past the limit, and not even closed: refused at the first level too many.
      {std::string(200000, '['), JsonFailure::tooDeep},
      {nestedArrays(100000), JsonFailure::tooDeep},
      // Siblings do not add up: many shallow containers are fine.
      {siblings, JsonFailure::none},
      {"{\"a\":", JsonFailure::malformed},
      {"[1] trailing", JsonFailure::malformed},
      {"", JsonFailure::malformed},
  };
  for (const auto& c : cases) {
    JsonFailure failure = JsonFailure::none;
    Json v = parseJson(c.text, &failure);
    EXPECT_EQ(failure, c.expected) << c.text.substr(0, 80);
    EXPECT_EQ(v.is_discarded(), c.expected != JsonFailure::none);
  }
  // The accepted value is the whole value.
  Json deep = parseJson(nestedArrays(kMaxJsonDepth));
  const Json* at = &deep;
  // Each step peels off one array, so after kMaxJsonDepth steps only the innermost number is left.
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) {
    ASSERT_TRUE(at->is_array() && at->size() == 1);
    at = &(*at)[0];
  }
  EXPECT_EQ(*at, 1);
  // The dump must keep b before a, so key order has to survive parsing; a sorting object type
  // would fail here.
  EXPECT_EQ(parseJson(R"({"b":1,"a":[2,"x"]})").dump(), R"({"b":1,"a":[2,"x"]})");
}

TEST(ParseJson, ThrowingFormSaysWhy) {
  EXPECT_EQ(parseJsonOrThrow("[[2]]"), Json::parse("[[2]]"));
  try {
    parseJsonOrThrow(nestedArrays(kMaxJsonDepth + 1));
    FAIL();
  } catch (const JsonInputError& e) {
    EXPECT_EQ(e.failure(), JsonFailure::tooDeep);
    EXPECT_NE(std::string(e.what()).find("64"), std::string::npos);
  }
  try {
    parseJsonOrThrow("{");
    FAIL();
  } catch (const JsonInputError& e) {
    EXPECT_EQ(e.failure(), JsonFailure::malformed);
  }
}

}  // namespace tallix
