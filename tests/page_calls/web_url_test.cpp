// The web base URL (read from the environment on every call) and the origin and path tests.
#include "page_calls/web_url.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/environment.hpp"
#include "tests/fixtures/scoped_env.hpp"

namespace page_calls {
namespace {

using fixtures::ScopedEnv;

support::Url url(std::string_view text) {
  return *support::Url::parse(text);
}

TEST(WebBaseUrl, ReadsTheVariableOnEveryCallAndJoinsThePagePath) {
  struct Case {
    std::optional<std::string> variable;
    std::string expected;  // href, or the error text
    bool ok;
  };
  const std::string built_in(build_settings::kWebOrigin);
  const Case cases[] = {
      {std::nullopt, built_in + "/dashboard/chat", true},
      {std::string("https://app.example.test"), "https://app.example.test/dashboard/chat", true},
      {std::string(" \t\nhttps://app.example.test/ignored?q#f\r\n "),
       "https://app.example.test/dashboard/chat", true},
      {std::string("\u00A0https://app.example.test\u3000"),
       "https://app.example.test/dashboard/chat", true},
      {std::string("HTTPS://App.Example.Test:443"), "https://app.example.test/dashboard/chat",
       true},
      {std::string("https://app.example.test:8443"), "https://app.example.test:8443/dashboard/chat",
       true},
      // Not valid UTF-8: the built-in address, silently.
      {std::string("https://app.example.test/\xff"), built_in + "/dashboard/chat", true},
      {std::string(""), "relative URL without a base", false},
      {std::string("   "), "relative URL without a base", false},
      {std::string("app.example.test"), "relative URL without a base", false},
      {std::string("http://localhost:3000"), std::string(kHttpsRequired), false},
      {std::string("https://user@app.example.test"), std::string(kHttpsRequired), false},
      {std::string("https://user:secret@app.example.test"), std::string(kHttpsRequired), false},
      {std::string("https://:secret@app.example.test"), std::string(kHttpsRequired), false},
      {std::string("wss://app.example.test"), std::string(kHttpsRequired), false},
      {std::string("https://"), "empty host", false},
      {std::string("https://app.example.test:99999"), "invalid port number", false},
      {std::string("https://1.2.3.4.5"), "invalid IPv4 address", false},
      {std::string("https://[::1"), "invalid IPv6 address", false},
      {std::string("https://a b.test"), "invalid domain character", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    ScopedEnv env(kWebBaseUrlVariable, c.variable);
    auto result = web_base_url(kStartPagePath);
    ASSERT_EQ(result.has_value(), c.ok) << (result ? result->href() : result.error());
    EXPECT_EQ(c.ok ? result->href() : result.error(), c.expected);
  }
}

TEST(PathClasses, AreByteExactPrefixesEndingAtASlash) {
  struct Case {
    std::string_view path;
    bool dashboard;
    bool sign_in;
  };
  const Case cases[] = {
      {"/dashboard", true, false},
      {"/dashboard/", true, false},
      {"/dashboard/chat", true, false},
      {"/dashboardx", false, false},
      {"/Dashboard", false, false},
      {"/dashboard%2F", false, false},
      {"/auth", false, true},
      {"/auth/", false, true},
      {"/auth/callback", false, true},
      {"/authx", false, false},
      {"/Auth", false, false},
      {"/", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_dashboard_path(c.path), c.dashboard);
    EXPECT_EQ(is_sign_in_path(c.path), c.sign_in);
  }
}

TEST(OriginTests, CompareSchemeHostAndEffectivePort) {
  ScopedEnv env(kWebBaseUrlVariable, std::string("https://app.example.test"));
  const auto base = url("https://app.example.test/dashboard");
  struct Case {
    std::string_view url;
    bool same_origin;
    bool web_app;
    bool matches;  // companion windows' test
  };
  const Case cases[] = {
      {"https://app.example.test/anything?q#f", true, true, true},
      {"https://app.example.test:443/dashboard", true, true, true},
      {"https://APP.example.test/dashboard", true, true, true},
      {"https://user@app.example.test/dashboard", false, true, false},
      {"https://:pw@app.example.test/dashboard", false, true, false},
      {"http://app.example.test/dashboard", false, false, false},
      {"https://app.example.test:8443/dashboard", false, false, false},
      {"https://other.example.test/dashboard", false, false, false},
      {"https://app.example.test.evil.test/dashboard", false, false, false},
      {"data:text/html,hi", false, false, false},
      {"app://localhost/index.html", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto tested = url(c.url);
    EXPECT_EQ(is_same_origin(tested, base), c.same_origin);
    EXPECT_EQ(is_web_app_url(tested), c.web_app);
    EXPECT_EQ(matches_web_origin(tested, base), c.matches);
  }
}

TEST(OriginTests, NoUrlBelongsToTheWebAppWhileTheBaseFails) {
  ScopedEnv env(kWebBaseUrlVariable, std::string("http://app.example.test"));
  EXPECT_FALSE(is_web_app_url(url("http://app.example.test/dashboard")));
  EXPECT_FALSE(is_web_app_url(url("https://app.example.test/dashboard")));
}

TEST(IsAuthPage, NeedsTheWebAppOriginAndASignInPath) {
  const auto base = url("https://app.example.test/dashboard");
  struct Case {
    std::string_view url;
    bool expected;
  };
  const Case cases[] = {
      {"https://app.example.test/auth", true},
      {"https://app.example.test/auth/", true},
      {"https://app.example.test/auth/sso/callback?x=1", true},
      {"https://app.example.test/authx", false},
      {"https://app.example.test/Auth", false},
      {"https://other.example.test/auth", false},
      {"https://user@app.example.test/auth", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_auth_page(url(c.url), base), c.expected);
  }
}

}  // namespace
}  // namespace page_calls
