/*
 * Checks two pure text helpers used at start: finding and cutting the logout key in an address,
 * and choosing the loading text for an update's progress.
 */
#include "core/boot.h"

#include <gtest/gtest.h>

namespace tallix::core {
namespace {

// The key counts only as a whole parameter name in the query, after percent-decoding:
// desktop%5Flogout matches, while desktop_logouts, a value or a fragment does not. What remains
// keeps its exact spelling, so %C3%B1 stays encoded, and a query left empty loses its question
// mark.
TEST(BootAddress, LogoutKeyIsFoundAndRemovedKeepingEverythingElse) {
  struct Case {
    std::string address;
    bool has;
    std::string cleaned;
  };
  const std::string a = "tallix://localhost/index.html";
  std::vector<Case> cases = {
      {a, false, a},
      {a + "?desktop_logout=1", true, a},
      {a + "?desktop_logout", true, a},
      {a + "?desktop_logout=", true, a},
      {a + "?x=1&desktop_logout=yes&y=%C3%B1#/ventas?q=1", true, a + "?x=1&y=%C3%B1#/ventas?q=1"},
      {a + "?desktop%5Flogout=1&keep=1", true, a + "?keep=1"},
      {a + "?desktop_logout=1&desktop_logout=2", true, a},
      {a + "#desktop_logout", false, a + "#desktop_logout"},
      {a + "?desktop_logouts=1", false, a + "?desktop_logouts=1"},
      {a + "?next=desktop_logout", false, a + "?next=desktop_logout"},
      {"http://127.0.0.1:4100/?secret=abc&desktop_logout=1", true, "http://127.0.0.1:4100/?secret=abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(hasLogoutKey(c.address), c.has);
    EXPECT_EQ(withoutLogoutKey(c.address), c.cleaned);
  }
}

TEST(BootLoadingText, FollowsTheProgress) {
  EXPECT_EQ(loadingTextFor({"checking", {}}), "Comprobando actualizaciones…");
  EXPECT_EQ(loadingTextFor({"downloading", "0.1.32"}), "Descargando v0.1.32…");
  EXPECT_EQ(loadingTextFor({"installing", {}}), "Cargando Tallix…");
}

}  // namespace
}  // namespace tallix::core
