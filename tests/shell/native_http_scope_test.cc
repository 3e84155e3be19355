/*
 * Checks which URLs the native HTTP scope lets through, how a host is taken from a URL or bare
 * name, and how the default server address is chosen. Most tests are tables of inputs and expected
 * results that need no network. The last one uses the scope made from the real build settings, so
 * it checks relations between hosts rather than a fixed server name.
 */
#include "shell/http_scope.h"

#include <gtest/gtest.h>

namespace tallix::shell {
namespace {

TEST(HttpScope, AllowsOnlyHttpsToTheListedHosts) {
  // The mixed-case entry shows that letter case is ignored in the list as well as in the URL.
  HttpScope scope({"App.Tallix.cl", "www.app.tallix.cl", "tallix-pos.vercel.app", "backend.supabase.co"});
  struct Case {
    const char* url;
    bool allowed;
  };
  // The whole host must equal a listed one; sharing a prefix or suffix isn't enough. Port 443 may
  // be written out, but 8443 is refused, and so is any user part, even before an allowed host.
  const Case cases[] = {
      {"https://app.tallix.cl/api/sales", true},
      {"https://APP.TALLIX.CL/api/me?x=1", true},
      {"https://app.tallix.cl", true},
      {"https://app.tallix.cl:443/api", true},
      {"https://www.app.tallix.cl/api", true},
      {"https://tallix-pos.vercel.app/api/me", true},
      {"https://backend.supabase.co/storage/v1/object/public/desktop-releases/latest.json", true},
      {"http://app.tallix.cl/api", false},             // plain HTTP to an allowed host
      {"https://evil.example/api", false},             // another host
      {"https://app.tallix.cl.evil.com/api", false},   // allowed name as a prefix
      {"https://evilapp.tallix.cl/api", false},
      {"https://api.app.tallix.cl/api", false},        // only the www. form
      {"https://app.tallix.cl@evil.com/", false},      // userinfo trick: the host is evil.com
      {"https://user:pw@app.tallix.cl/", false},
      {"https://app.tallix.cl:8443/api", false},
      {"wss://app.tallix.cl/api", false},
      {"ftp://app.tallix.cl/x", false},
      {"app.tallix.cl/api", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(HttpScope, HostsComeFromUrlsOrBareNames) {
  EXPECT_EQ(hostOf("https://App.Tallix.cl/"), "app.tallix.cl");
  // Scheme and port are both dropped.
  EXPECT_EQ(hostOf("http://127.0.0.1:8787"), "127.0.0.1");
  EXPECT_EQ(hostOf("tallix-platform.supabase.co"), "tallix-platform.supabase.co");
  EXPECT_EQ(hostOf(""), "");
}

TEST(HttpScope, DefaultServerFollowsTheConfiguredUrlRule) {
  const std::string prod = "https://app.tallix.cl";
  struct Case {
    const char* configured;
    const char* expected;
  };
  // A blank value, a loopback host in any case, and the host given as third argument, with or
  // without www, all give way to the fallback. Other addresses are kept without their trailing
  // slash.
  const Case cases[] = {
      {"https://shop.example.cl/", "https://shop.example.cl"},
      {"  ", "https://app.tallix.cl"},
      {"http://LOCALHOST:3000", "https://app.tallix.cl"},
      {"http://127.0.0.1:8787", "https://app.tallix.cl"},
      {"https://tallix-pos.vercel.app", "https://app.tallix.cl"},
      {"https://www.tallix-pos.vercel.app/", "https://app.tallix.cl"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultServerUrl(c.configured, prod + "/", "tallix-pos.vercel.app"), c.expected) << c.configured;
}

TEST(HttpScope, BuildSettingsScopeHasTheServerAndItsWwwForm) {
  auto scope = HttpScope::fromBuildSettings();
  // Stops here if the list is too short, since the next line indexes it.
  ASSERT_GE(scope.hosts().size(), 2u);
  const auto& server = scope.hosts()[0];
  EXPECT_TRUE(scope.allows("https://" + server + "/api/me"));
  EXPECT_TRUE(scope.allows("https://www." + server + "/api/me"));
  EXPECT_FALSE(scope.allows("http://" + server + "/api/me"));
  EXPECT_TRUE(scope.allows("https://tallix-pos.vercel.app/api/me"));
}

}  // namespace
}  // namespace tallix::shell
