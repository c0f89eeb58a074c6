// Tests of the permission authority: page scopes, exact window and command names, deny over allow.
#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace framework {
namespace {

using testing::url;

Grant grant(std::string identifier, std::string command, PageScope scope, bool deny = false) {
  return Grant{.identifier = std::move(identifier),
               .command = std::move(command),
               .windows = {"main"},
               .scope = std::move(scope),
               .deny = deny};
}

PageScope local() {
  return PageScope{.local = true, .remote_origin_of = std::nullopt};
}
PageScope remote(std::string_view origin) {
  return PageScope{.local = false, .remote_origin_of = url(origin)};
}

TEST(AuthorityScope, MatchesLocalPagesAndRemoteOriginTuples) {
  struct Case {
    PageScope scope;
    std::string_view page;
    bool allowed;
  };
  const Case cases[] = {
      {local(), "app://localhost/index.html", true},
      {local(), "app://localhost/deep/page.html?x=1#top", true},
      {local(), "app://other/index.html", false},
      {local(), "https://localhost/index.html", false},
      {local(), "http://localhost/", false},
      {remote("https://example.com/"), "https://example.com/dashboard", true},
      {remote("https://example.com:443/x"), "https://example.com/y", true},
      {remote("https://example.com/"), "https://example.com:443/y", true},
      {remote("http://example.com:80/"), "http://example.com/", true},
      {remote("https://example.com/"), "http://example.com/", false},
      {remote("https://example.com/"), "https://example.com:8443/", false},
      {remote("https://example.com/"), "https://www.example.com/", false},
      {remote("https://example.com/"), "app://localhost/index.html", false},
      {remote("https://EXAMPLE.com/"), "https://example.COM/", true},
  };
  for (const auto& c : cases) {
    const Authority authority({grant("scope", "cmd", c.scope)});
    EXPECT_EQ(authority.check("main", url(c.page), "cmd").has_value(), c.allowed) << c.page;
  }
}

TEST(AuthorityScope, LocalPagesAreAppSchemeOnLocalhost) {
  EXPECT_TRUE(Authority::is_local_page(url("app://localhost/")));
  EXPECT_FALSE(Authority::is_local_page(url("app://localhost.evil/")));
  EXPECT_FALSE(Authority::is_local_page(url("https://localhost/")));
  EXPECT_TRUE(Authority::is_local_page(url(Authority::local_origin())));
}

TEST(AuthorityCheck, WindowAndCommandMustMatchExactly) {
  const Authority authority({grant("base", "greet", local())});
  const auto page = url("app://localhost/index.html");
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "greet", true}, {"Main", "greet", false}, {"main-2", "greet", false},
      {"", "greet", false},    {"main", "Greet", false}, {"main", "greet2", false},
      {"main", "gree", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.check(c.window, page, c.command).has_value(), c.allowed)
        << c.window << " " << c.command;
  }
}

TEST(AuthorityCheck, RefusalNamesTheCommand) {
  const Authority authority;
  auto refused = authority.check("main", url("app://localhost/"), "plugin:event|listen");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Command plugin:event|listen not allowed by ACL");
}

TEST(AuthorityCheck, DenyWinsOverEveryAllow) {
  const auto page = url("https://example.com/");
  for (bool deny_first : {true, false}) {
    std::vector<Grant> grants = {grant("allow-local", "greet", local()),
                                 grant("allow-remote", "greet", remote("https://example.com/"))};
    const Grant deny = grant("deny-remote", "greet", remote("https://example.com/"), true);
    grants.insert(deny_first ? grants.begin() : grants.end(), deny);
    const Authority authority(grants);
    EXPECT_FALSE(authority.check("main", page, "greet").has_value());
    // The deny covers only its own scope.
    EXPECT_TRUE(authority.check("main", url("app://localhost/"), "greet").has_value());
  }
}

TEST(AuthorityCheck, AnswersTheIdentifiersOfAdmittingGrantsOnce) {
  const Authority authority({grant("b", "greet", local()), grant("a", "greet", local()),
                             grant("b", "greet", local()), grant("c", "other", local())});
  auto admitted = authority.check("main", url("app://localhost/"), "greet");
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(*admitted, (std::vector<std::string>{"b", "a"}));
}

TEST(AuthorityCapability, ExpandsToGrants) {
  Authority authority;
  Capability capability{.identifier = "extra",
                        .windows = {"main", "hub"},
                        .scope = remote("https://example.com/"),
                        .allow = {"greet", "wave"},
                        .deny = {"secret"}};
  ASSERT_TRUE(authority.add_capability(capability).has_value());
  EXPECT_EQ(authority.grant_count(), 3U);
  const auto page = url("https://example.com/a");
  EXPECT_EQ(authority.check("hub", page, "wave").value(), std::vector<std::string>{"extra"});
  EXPECT_FALSE(authority.check("hub", page, "secret").has_value());
  EXPECT_FALSE(authority.check("other", page, "greet").has_value());
}

TEST(AuthorityCapability, RefusesIncompleteOrRepeatedCapabilities) {
  Authority authority({grant("base", "greet", local())});
  const Capability good{
      .identifier = "extra", .windows = {"main"}, .scope = local(), .allow = {"wave"}, .deny = {}};
  struct Case {
    Capability capability;
    std::string message;
  };
  Capability unnamed = good;
  unnamed.identifier.clear();
  Capability windowless = good;
  windowless.windows.clear();
  Capability pageless = good;
  pageless.scope = PageScope{};
  Capability repeated = good;
  repeated.identifier = "base";
  const Case cases[] = {
      {unnamed, "a capability needs an identifier"},
      {windowless, "capability `extra` applies to no window"},
      {pageless, "capability `extra` applies to no page"},
      {repeated, "a capability with identifier `base` already exists"},
  };
  for (const auto& c : cases) {
    auto added = authority.add_capability(c.capability);
    ASSERT_FALSE(added.has_value()) << c.message;
    EXPECT_EQ(added.error().message, c.message);
  }
  EXPECT_EQ(authority.grant_count(), 1U);
}

}  // namespace
}  // namespace framework
