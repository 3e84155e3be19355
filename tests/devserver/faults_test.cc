/*
 * Checks a table of fault rules: which rule a request's method and path pick, when a rule is used
 * up, and which rules are refused on being added. take() changes the table as it answers, so the
 * order of the calls is part of the first test. The second test needs no order, as every add is
 * expected to throw.
 */
#include "faults.h"

#include <gtest/gtest.h>

namespace tallix::devserver {
namespace {

using Json = nlohmann::ordered_json;

TEST(FaultTable, MatchesByMethodAndPathAndRunsOutAfterCount) {
  FaultTable table;
  table.add({{"method", "POST"}, {"path", "/api/sales"}, {"status", 503}, {"count", 2}});
  table.add({{"path", "/api/online-store/*"}, {"dropAfterCommit", true}});

  struct Case {
    const char* method;
    const char* path;
    bool matches;
    int64_t ruleId;
  };
  // The rows run in order against one table. Rule 1 has a count of 2, spent by the third and fifth
  // rows, so the sixth finds nothing; moving a row changes what later ones get.
  const Case cases[] = {
      {"GET", "/api/sales", false, 0},                       // other method
      {"POST", "/api/sales/x/void", false, 0},               // exact path only
      {"POST", "/api/sales", true, 1},                       // first of two
      {"PATCH", "/api/online-store/orders/ord-1", true, 2},  // prefix, any method
      {"POST", "/api/sales", true, 1},                       // second of two
      {"POST", "/api/sales", false, 0},                      // used up
      {"GET", "/api/online-store/orders", true, 2},          // no count: every time
  };
  for (const auto& c : cases) {
    auto rule = table.take(c.method, c.path);
    EXPECT_EQ(rule.has_value(), c.matches) << c.method << " " << c.path;
    if (rule) {
      EXPECT_EQ(rule->id, c.ruleId) << c.method << " " << c.path;
    }
  }
  // Three requests fitted rule 1, but the one after it ran out adds no hit. The spent rule is
  // still listed.
  EXPECT_EQ(table.list()[0]["hits"], 2);
  table.clear();
  EXPECT_FALSE(table.take("GET", "/api/online-store/orders"));
}

TEST(FaultTable, RefusesMalformedRules) {
  FaultTable table;
  // A location is refused without a redirect status, and also when it holds a line break, which
  // would begin another header line.
  for (const Json& rule : {Json::array(), Json{{"status", 500}}, Json{{"path", "api/sales"}},
                           Json{{"path", "/x"}, {"latencyMs", -1}}, Json{{"path", "/x"}, {"status", 42}},
                           Json{{"path", "/x"}, {"noAnswer", "yes"}}, Json{{"path", "/x"}, {"location", "/y"}},
                           Json{{"path", "/x"}, {"status", 302}, {"location", "/y\r\nSet-Cookie: a=b"}},
                           Json{{"path", "/x"}, {"oversizeBytes", -1}}, Json{{"path", "/x"}, {"oversizeBytes", 1e20}},
                           Json{{"path", "/x"}, {"oversizeBytes", 10}, {"status", 200}, {"body", "[]"}}}) {
    EXPECT_THROW(table.add(rule), std::invalid_argument) << rule.dump();
  }
}

}  // namespace
}  // namespace tallix::devserver
