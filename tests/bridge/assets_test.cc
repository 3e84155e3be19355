/*
 * Checks the lookup that serves the view's files from a table built into the program. serveAsset
 * takes a request, drops query and fragment, decodes percent escapes and returns the content with
 * its type, or nothing. The expected bytes are read from the fixture files on disk, so the table
 * and the files must agree.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tallix::shell {
namespace {

// Opened as binary so that no byte is changed on reading. A file that cannot be opened gives an
// empty text, not an error.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(TALLIX_FIXTURE_DIR) + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, ServesEveryFileByteForByteWithItsType) {
  struct Case {
    const char* request;
    const char* file;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/?secret=abc#top", "/index.html", "text/html; charset=utf-8"},
      {"/app.js", "/app.js", "text/javascript; charset=utf-8"},
      {"/app.js?v=2", "/app.js", "text/javascript; charset=utf-8"},
      {"/app%2Ejs", "/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "/style.css", "text/css; charset=utf-8"},
      {"/brand/mark.png", "/brand/mark.png", "image/png"},
      {"/brand/noise.woff2", "/brand/noise.woff2", "font/woff2"},
      {"/empty.txt", "/empty.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto served = serveAsset(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->contentType, c.type) << c.request;
    EXPECT_EQ(served->body, fixture(c.file)) << c.request;
  }
  // Guards the comparison above: had the font's fixture not been read, an empty text would have
  // been expected.
  EXPECT_FALSE(fixture("/brand/noise.woff2").empty());
}

// Only an exact path is served. Dots, doubled slashes, other letter case and broken escapes are
// not repaired into a valid name.
TEST(Assets, RefusesAnythingNotExactlyInTheTable) {
  const std::vector<const char*> refused = {
      "/missing.js",
      "/INDEX.HTML",
      "index.html",
      "/brand",
      "/brand/",
      "//index.html",
      "/./index.html",
      "/brand/../index.html",
      "/brand/%2e%2e/index.html",
      "/brand/%2E%2E%2Findex.html",
      "/..%2f..%2fetc%2fpasswd",
      "/../../etc/passwd",
      "/brand\\..\\index.html",
      "/index.html%00.png",
      "/app.js%",
      "/app.js%2",
      "/app.js%zz",
      "/index.html/",
  };
  for (const char* path : refused) EXPECT_FALSE(serveAsset(path).has_value()) << path;
}

// "/app.j" and "/app.jsx" differ from the entry by one character at the end, which would expose a
// lookup that compares only beginnings.
TEST(Assets, TableLookupIsExact) {
  ASSERT_NE(findAsset("/app.js"), nullptr);
  EXPECT_EQ(findAsset("/app.js")->path, "/app.js");
  EXPECT_EQ(findAsset("/app.j"), nullptr);
  EXPECT_EQ(findAsset("/app.jsx"), nullptr);
  EXPECT_EQ(findAsset(""), nullptr);
  // Stored compressed: a text file's stream is not its plain bytes.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(findAsset("/style.css")->data), findAsset("/style.css")->size),
            fixture("/style.css"));
}

}  // namespace
}  // namespace tallix::shell
