// Tests of the permission authority: page scopes, exact window and command names, deny over allow,
// capabilities resolved against manifests, and what it refuses to add.
#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::url;

// Builds a grant in its resolved form, so a test can hand it to an authority without any manifest
// or permission lookup. The webview patterns stay empty, which leaves the window patterns as the
// only way for a window label to match.
ResolvedGrant local_grant(std::string capability, std::vector<std::string> windows = {"main"}) {
  return ResolvedGrant{.context = ResolvedGrant::Context::local_pages,
                       .remote = {},
                       .window_patterns = std::move(windows),
                       .webview_patterns = {},
                       .capability = std::move(capability)};
}
// The origin is stored as the text given and is not parsed here, so tests can pass ports, mixed
// case or text that is no origin at all and see what the authority makes of it.
ResolvedGrant remote_grant(std::string capability, std::string origin,
                           std::vector<std::string> windows = {"main"}) {
  return ResolvedGrant{.context = ResolvedGrant::Context::remote,
                       .remote = std::move(origin),
                       .window_patterns = std::move(windows),
                       .webview_patterns = {},
                       .capability = std::move(capability)};
}

// Makes an authority whose grants come only from the compiled index and which has no manifests.
// Each pair names the command exactly as `check` will be asked for it. Pairs may repeat a command:
// its grants are then appended in the order given, which the test of the answered identifiers
// depends on.
Authority with_grants(std::vector<std::pair<std::string, ResolvedGrant>> allowed,
                      std::vector<std::pair<std::string, ResolvedGrant>> denied = {}) {
  CompiledGrants compiled;
  for (auto& [command, grant] : allowed) compiled.allowed_by_command[command].push_back(grant);
  for (auto& [command, grant] : denied) compiled.denied_by_command[command].push_back(grant);
  return Authority({}, std::move(compiled));
}

// An app manifest with the pair of each command, and a framework-like manifest with a default set.
ManifestMap test_manifests(std::vector<std::string> commands) {
  // The result holds two manifests, and two permissions for each command plus one for `listen`.
  // Three commands therefore give 3 * 2 + 1 = 7 permissions, the number the counts are compared
  // with further down; the default set is not counted as a permission.
  ManifestMap manifests;
  // Permissions under this key are the ones a capability names without a prefix, such as
  // `allow-greet`.
  auto& own = manifests[std::string(kAppManifestKey)];
  for (const auto& command : commands) {
    // The first list holds the commands a permission allows and the second those it denies, so the
    // two permissions of a pair differ only in which list carries the command.
    own.permissions["allow-" + command] = Permission{"allow-" + command, {command}, {}, {}, {}};
    own.permissions["deny-" + command] = Permission{"deny-" + command, {}, {command}, {}, {}};
  }
  // The command is plain `listen` inside this manifest, but a resolved grant answers to
  // `plugin:event|listen`, the name a page invokes.
  auto& event = manifests["core:event"];
  event.permissions["allow-listen"] = Permission{"allow-listen", {"listen"}, {}, {}, {}};
  // Lets a capability ask for `core:event:default` and receive what `allow-listen` grants.
  event.default_set = PermissionSet{"default", "", {"allow-listen"}};
  return manifests;
}

// Leaves the local flag, remote URLs, webviews and platforms at their defaults. With those
// defaults a capability applies to local pages on the running platform, so a test sets only the
// field it is about.
Capability capability(std::string identifier, std::vector<std::string> permissions,
                      std::vector<std::string> windows = {"main"}) {
  Capability out;
  out.identifier = std::move(identifier);
  out.windows = std::move(windows);
  out.permissions = std::move(permissions);
  return out;
}

TEST(AuthorityScope, MatchesLocalPagesAndRemoteOriginTuples) {
  struct Case {
    std::optional<std::string> remote;  // none: a grant for local pages
    std::string_view page;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, "app://localhost/index.html", true},
      {std::nullopt, "app://localhost/deep/page.html?x=1#top", true},
      {std::nullopt, "app://other/index.html", false},
      {std::nullopt, "https://localhost/index.html", false},
      {std::nullopt, "http://localhost/", false},
      {"https://example.com", "https://example.com/dashboard", true},
      {"https://example.com:443", "https://example.com/y", true},
      {"https://example.com/", "https://example.com:443/y?q#f", true},
      {"http://example.com:80", "http://example.com/", true},
      {"https://example.com", "http://example.com/", false},
      {"https://example.com", "https://example.com:8443/", false},
      {"https://example.com:8443", "https://example.com:8443/x", true},
      {"https://example.com", "https://www.example.com/", false},
      {"https://example.com", "app://localhost/index.html", false},
      {"https://EXAMPLE.com", "https://example.COM/", true},
      {"https://example.com", "https://user:pw@example.com/", true},  // the bodies refuse these
      {"https://example.com", "blob:https://example.com/0b1c", true},
      {"https://example.com", "blob:https://other.example/0b1c", false},
      {"https://example.com", "data:text/html,<p>", false},
      // A host is compared as text: characters of pattern syntax are not wildcards.
      {"https://a*b.example", "https://axxb.example/dashboard", false},
      {"https://a*b.example", "https://a*b.example/dashboard", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " against " + c.remote.value_or("local pages"));
    // A fresh authority with a single grant for each case, so the answer can come from no other
    // scope.
    const Authority authority =
        with_grants({{"cmd", c.remote ? remote_grant("scope", *c.remote) : local_grant("scope")}});
    EXPECT_EQ(authority.check("main", url(c.page), "cmd").has_value(), c.allowed);
  }
}

TEST(AuthorityScope, LocalPagesAreAppSchemeOnLocalhost) {
  EXPECT_TRUE(Authority::is_local_page(url("app://localhost/")));
  EXPECT_TRUE(Authority::is_local_page(url("app://localhost/index.html")));
  EXPECT_FALSE(Authority::is_local_page(url("app://localhost.evil/")));
  EXPECT_FALSE(Authority::is_local_page(url("https://localhost/")));
  EXPECT_FALSE(Authority::is_local_page(url("app:localhost")));
  // The origin the authority itself reports as local has to pass its own test, or the two notions
  // of a local page would drift apart.
  EXPECT_TRUE(Authority::is_local_page(url(Authority::local_origin())));
}

// Every refused pair is close to the admitted one: a change of case, an added suffix, a missing
// letter, a trailing space or an empty label. None of them may be folded, trimmed or matched as a
// prefix.
TEST(AuthorityCheck, WindowAndCommandMustMatchExactly) {
  const Authority authority = with_grants({{"greet", local_grant("base")}});
  const auto page = url("app://localhost/index.html");
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "greet", true}, {"Main", "greet", false},  {"main-2", "greet", false},
      {"", "greet", false},    {"main", "Greet", false},  {"main", "greet2", false},
      {"main", "gree", false}, {"main", "greet ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.check(c.window, page, c.command).has_value(), c.allowed)
        << c.window << " " << c.command;
  }
}

// One matching pattern out of the list is enough. `*` also stands for no characters, so `hub-*`
// admits `hub-`, and `?` stands for exactly one, so `pre?iew` admits `preview` but neither
// `preeview` nor `prview`. A pattern must cover the whole label, which is why `a-tail-b` fails
// against `*-tail`.
TEST(AuthorityCheck, LabelPatternsMatchAsGlobs) {
  const Authority authority =
      with_grants({{"greet", local_grant("globs", {"hub-*", "pre?iew", "*-tail"})}});
  const auto page = url("app://localhost/");
  struct Case {
    std::string_view window;
    bool allowed;
  };
  const Case cases[] = {{"hub-", true},      {"hub-1", true},   {"hub", false},   {"preview", true},
                        {"preeview", false}, {"prview", false}, {"a-tail", true}, {"-tail", true},
                        {"a-tail-b", false}, {"main", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(authority.check(c.window, page, "greet").has_value(), c.allowed) << c.window;
  }
}

TEST(AuthorityCheck, RefusalNamesTheCommandAsInvoked) {
  // A default-constructed authority holds no grants, so it refuses every command put to it.
  const Authority authority;
  // The name goes into the message untouched: the trailing space of `desktop_info ` survives, and
  // an empty name leaves two spaces in a row after `Command`.
  for (std::string_view command : {"plugin:event|listen", "desktop_info ", "Desktop_info", ""}) {
    auto refused = authority.check("main", url("app://localhost/"), command);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Command " + std::string(command) + " not allowed by ACL");
  }
}

// The two allows cover the remote page and the local page in window `main`, so without the denial
// both of those checks would succeed. The message is the same as for a command that was never
// granted.
TEST(AuthorityCheck, DenyWinsOverEveryAllow) {
  const auto page = url("https://example.com/");
  for (bool deny_first : {true, false}) {
    CompiledGrants compiled;
    auto& allowed = compiled.allowed_by_command["greet"];
    allowed = {local_grant("allow-local"), remote_grant("allow-remote", "https://example.com")};
    compiled.denied_by_command["greet"] = {remote_grant("deny-remote", "https://example.com")};
    // Runs the check with the two allows in either order, so the outcome cannot hang on which of
    // them is met first.
    if (deny_first) std::swap(allowed[0], allowed[1]);
    const Authority authority({}, compiled);
    auto refused = authority.check("main", page, "greet");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Command greet not allowed by ACL");
    // A denial refuses the command everywhere, not only on its own pages and windows.
    EXPECT_FALSE(authority.check("main", url("app://localhost/"), "greet").has_value());
    EXPECT_FALSE(authority.check("hub", page, "greet").has_value());
  }
}

// The compiled grants are not checked like added capabilities: a denial among them whose origin is
// no http(s) origin admits no page, but still refuses its command everywhere; an allow like it
// admits nothing.
TEST(AuthorityCheck, ACompiledGrantWithAnUnusableOriginAdmitsNothingButStillDenies) {
  // Three ways to be unusable: text that is no URL, a scheme other than http or https, and an
  // origin followed by a path.
  for (std::string_view origin : {"not an origin", "ftp://example.com", "https://example.com/a"}) {
    // The local allow would admit this page by itself, so the refusal can only come from the
    // denial, although its origin matches no page.
    const Authority denying = with_grants({{"greet", local_grant("allow-local")}},
                                          {{"greet", remote_grant("deny", std::string(origin))}});
    EXPECT_FALSE(denying.check("main", url("app://localhost/"), "greet").has_value()) << origin;
    const Authority allowing = with_grants({{"greet", remote_grant("allow", std::string(origin))}});
    EXPECT_FALSE(allowing.check("main", url("https://example.com/"), "greet").has_value())
        << origin;
    // An allow that can admit no page is left out of the count as well.
    EXPECT_EQ(allowing.counts().grants, 0U) << origin;
  }
}

// A successful check answers the identifiers of the capabilities that admitted the call. They come
// in the order of the grants, not sorted, and a repeated one keeps its first place: b, a, b, p
// becomes b, a, p. The grant of another command, `c`, does not appear.
TEST(AuthorityCheck, AnswersTheCapabilitiesOfAdmittingGrantsOnce) {
  const Authority authority = with_grants({{"greet", local_grant("b")},
                                           {"greet", local_grant("a")},
                                           {"greet", local_grant("b")},
                                           {"greet", local_grant("p", {"ma*"})},
                                           {"other", local_grant("c")}});
  auto admitted = authority.check("main", url("app://localhost/"), "greet");
  ASSERT_TRUE(admitted.has_value());
  // `p` is listed because its pattern `ma*` admits `main`, just as the exact labels of the others
  // do.
  EXPECT_EQ(*admitted, (std::vector<std::string>{"b", "a", "p"}));
}

// Follows a capability from permission identifiers to grants: two allows and a denial from the app
// manifest, and a default set that expands to `listen`. The grants carry the capability's windows
// and its remote origin.
TEST(AuthorityCapability, ResolvesPermissionsIntoGrantsForItsPages) {
  Authority authority(test_manifests({"greet", "wave", "secret"}), {});
  Capability extra = capability(
      "extra", {"allow-greet", "allow-wave", "deny-secret", "core:event:default"}, {"main", "hub"});
  // With the local flag off, the remote URL is the only page scope left, so the same command is
  // refused on a local page at the end.
  extra.local = false;
  extra.remote_urls = std::vector<std::string>{"https://example.com"};
  ASSERT_TRUE(authority.add_capability(extra).has_value());
  // `grant_count` includes the denial of `secret`, giving 4, while `counts().grants` takes in the
  // allows only, giving 3 for greet, wave and listen.
  EXPECT_EQ(authority.grant_count(), 4U);
  const auto counts = authority.counts();
  EXPECT_EQ(counts.grants, 3U);
  EXPECT_EQ(counts.commands, 3U);
  EXPECT_EQ(counts.manifests, 2U);
  EXPECT_EQ(counts.permissions, 7U);

  const auto page = url("https://example.com/a");
  EXPECT_EQ(authority.check("hub", page, "wave").value(), std::vector<std::string>{"extra"});
  EXPECT_TRUE(authority.check("main", page, "plugin:event|listen").has_value());
  EXPECT_FALSE(authority.check("hub", page, "secret").has_value());
  EXPECT_FALSE(authority.check("other", page, "greet").has_value());
  EXPECT_FALSE(authority.check("main", url("app://localhost/"), "greet").has_value());
}

// The number of grants follows the page scopes, not the windows: one for local pages and one for
// each of two origins make 3, though the capability names two windows. Each grant carries both
// window labels.
TEST(AuthorityCapability, LocalAndEachRemoteOriginGiveOneGrantEach) {
  Authority authority(test_manifests({"greet"}), {});
  Capability both = capability("both", {"allow-greet"}, {"main", "hub"});
  both.remote_urls = std::vector<std::string>{"https://a.example", "https://b.example:8443"};
  ASSERT_TRUE(authority.add_capability(both).has_value());
  EXPECT_EQ(authority.counts().grants, 3U);
  for (std::string_view page :
       {"app://localhost/index.html", "https://a.example/x", "https://b.example:8443/"}) {
    EXPECT_TRUE(authority.check("hub", url(page), "greet").has_value()) << page;
  }
  // The second origin was granted with port 8443, so the same host on the default port stays
  // outside.
  EXPECT_FALSE(authority.check("hub", url("https://b.example/"), "greet").has_value());
}

// `check` receives only a window label, and that label is also tried against the webview patterns.
// A capability with no windows is therefore accepted as long as it names a webview, and it admits
// the window with the same label.
TEST(AuthorityCapability, WebviewPatternsAdmitTheWindowsOwnWebview) {
  Authority authority(test_manifests({"greet"}), {});
  Capability webview_only = capability("webview-only", {"allow-greet"}, {});
  webview_only.webviews = {"main"};
  ASSERT_TRUE(authority.add_capability(webview_only).has_value());
  EXPECT_TRUE(authority.check("main", url("app://localhost/"), "greet").has_value());
  EXPECT_FALSE(authority.check("hub", url("app://localhost/"), "greet").has_value());
}

// A capability for other platforms is not an error: the addition succeeds but leaves no grant
// behind.
TEST(AuthorityCapability, OfAnotherPlatformAddsNothing) {
  Authority authority(test_manifests({"greet"}), {});
  Capability elsewhere = capability("elsewhere", {"allow-greet"});
  elsewhere.platforms = std::vector<std::string>{"no-such-platform"};
  ASSERT_TRUE(authority.add_capability(elsewhere).has_value());
  EXPECT_EQ(authority.grant_count(), 0U);
  EXPECT_FALSE(authority.check("main", url("app://localhost/"), "greet").has_value());
}

TEST(AuthorityCapability, RefusesIncompleteOrRepeatedCapabilities) {
  // The authority starts with a compiled grant of capability `base`. That is enough to make the
  // identifier taken, which the repeated case relies on, though no capability of that name was
  // ever added.
  Authority authority(test_manifests({"greet", "wave"}), [] {
    CompiledGrants compiled;
    compiled.allowed_by_command["greet"] = {local_grant("base")};
    return compiled;
  }());
  const Capability good = capability("extra", {"allow-wave"});
  struct Case {
    Capability capability;
    std::string message;
  };
  Capability unnamed = good;
  unnamed.identifier.clear();
  Capability windowless = good;
  windowless.windows.clear();
  Capability pageless = good;
  pageless.local = false;
  Capability no_origins = pageless;
  // A list that is present but empty counts the same as no list: either way there is no page left
  // to apply to.
  no_origins.remote_urls = std::vector<std::string>{};
  Capability repeated = good;
  repeated.identifier = "base";
  std::vector<Case> cases = {
      {unnamed, "a capability needs an identifier"},
      {windowless, "capability `extra` applies to no window"},
      {pageless, "capability `extra` applies to no page"},
      {no_origins, "capability `extra` applies to no page"},
      {repeated, "a capability with identifier `base` already exists"},
  };
  for (std::string_view bad_origin :
       {"https://example.com/dashboard", "https://example.com/?q", "https://example.com/#f",
        "https://user@example.com", "ftp://example.com", "app://localhost", "null", "not a url",
        "https://"}) {
    Capability odd = good;
    // A good origin stands before the bad one, so the refusal must name the offending URL and must
    // also drop the grant the good one would have given.
    odd.remote_urls = std::vector<std::string>{"https://fine.example", std::string(bad_origin)};
    cases.push_back({odd, "capability `extra`: remote URL `" + std::string(bad_origin) +
                              "` is not an http or https origin"});
  }
  for (const auto& c : cases) {
    auto added = authority.add_capability(c.capability);
    ASSERT_FALSE(added.has_value()) << c.message;
    EXPECT_EQ(added.error().message, c.message);
  }
  // All cases ran against this one authority, so a count of 1, the compiled grant it began with,
  // shows that no refused capability left anything behind.
  EXPECT_EQ(authority.grant_count(), 1U);
}

// A failed capability adds nothing, not even the grants of the permissions before the bad one,
// and its identifier stays free.
TEST(AuthorityCapability, AFailedAdditionChangesNothing) {
  Authority authority(test_manifests({"greet"}), {});
  struct Case {
    std::string permission;
    std::string message;
  };
  // A bare identifier is looked up in the app manifest. In a prefixed one the last colon separates
  // manifest from permission: `core:event:allow-nope` asks `core:event` for `allow-nope`. An
  // unknown prefix is answered with the keys of the known manifests.
  const Case cases[] = {
      {"allow-nope", "capability `extra`: unknown permission allow-nope for app manifest"},
      {"core:event:allow-nope", "capability `extra`: unknown permission allow-nope for core:event"},
      {"nosuch:allow-x",
       "capability `extra`: unknown manifest nosuch, expected one of __app-acl__, core:event"},
  };
  for (const auto& c : cases) {
    // `allow-greet` comes first and is valid, so an addition that stored grants as it went would
    // leave `greet` allowed here.
    auto added = authority.add_capability(capability("extra", {"allow-greet", c.permission}));
    ASSERT_FALSE(added.has_value()) << c.permission;
    EXPECT_EQ(added.error().message, c.message);
    EXPECT_EQ(authority.grant_count(), 0U);
    EXPECT_FALSE(authority.check("main", url("app://localhost/"), "greet").has_value());
  }
  // The same identifier was refused three times above; it succeeds now because a failed addition
  // does not reserve it.
  EXPECT_TRUE(authority.add_capability(capability("extra", {"allow-greet"})).has_value());
  EXPECT_TRUE(authority.check("main", url("app://localhost/"), "greet").has_value());
}

// A copy resolves capabilities against the same manifests; a capability added to one is not in the
// other.
TEST(AuthorityCapability, ACopyTakesCapabilitiesOfItsOwn) {
  // Covers both ways of copying, construction and assignment onto an authority that already
  // exists, and gives each copy a different capability so that a leak in either direction shows
  // up.
  const Authority original(test_manifests({"greet", "wave"}), {});
  Authority copy = original;
  ASSERT_TRUE(copy.add_capability(capability("greeting", {"allow-greet"})).has_value());
  Authority assigned;
  assigned = original;
  ASSERT_TRUE(assigned.add_capability(capability("waving", {"allow-wave"})).has_value());
  const auto local = url("app://localhost/");
  EXPECT_TRUE(copy.check("main", local, "greet").has_value());
  EXPECT_FALSE(copy.check("main", local, "wave").has_value());
  EXPECT_TRUE(assigned.check("main", local, "wave").has_value());
  EXPECT_FALSE(assigned.check("main", local, "greet").has_value());
  EXPECT_FALSE(original.check("main", local, "greet").has_value());
  EXPECT_EQ(original.counts().grants, 0U);
  // The manifests travel with a copy, and adding a capability leaves their numbers as they were.
  EXPECT_EQ(copy.counts().manifests, original.counts().manifests);
  EXPECT_EQ(copy.counts().permissions, original.counts().permissions);
}

// Copies share one index until they differ: what one adds after that, the others never see, even
// when they took the same capabilities before.
TEST(AuthorityCapability, CopiesGivenTheSameCapabilitiesStayApart) {
  const Authority original(test_manifests({"greet", "wave", "bow"}), {});
  Authority first = original;
  Authority second = original;
  // Both copies take an identical capability first, so they have every reason to share a result;
  // the additions after the loop are where they must part.
  for (Authority* authority : {&first, &second}) {
    ASSERT_TRUE(authority->add_capability(capability("greeting", {"allow-greet"})).has_value());
  }
  ASSERT_TRUE(first.add_capability(capability("waving", {"allow-wave"})).has_value());
  ASSERT_TRUE(second.add_capability(capability("bowing", {"allow-bow"})).has_value());
  const auto local = url("app://localhost/");
  for (const Authority* authority : {&first, &second}) {
    EXPECT_EQ(authority->check("main", local, "greet").value(),
              std::vector<std::string>{"greeting"});
  }
  EXPECT_TRUE(first.check("main", local, "wave").has_value());
  EXPECT_FALSE(first.check("main", local, "bow").has_value());
  EXPECT_TRUE(second.check("main", local, "bow").has_value());
  EXPECT_FALSE(second.check("main", local, "wave").has_value());
  EXPECT_FALSE(original.check("main", local, "greet").has_value());
  // Two each: the grant both copies took and the one of their own. A third would mean that one
  // copy's addition had reached the other.
  EXPECT_EQ(first.counts().grants, 2U);
  EXPECT_EQ(second.counts().grants, 2U);
}

// An authority that changed since a copy of it took a capability gives later copies its new
// grants together with that capability, not what the capability made of its earlier self.
TEST(AuthorityCapability, ACopyOfAChangedAuthorityHasItsChanges) {
  Authority original(test_manifests({"greet", "wave"}), {});
  const Capability greeting = capability("greeting", {"allow-greet"});
  {
    // This copy takes `greeting` while the original has no grants, and it is gone again before the
    // original changes. Any result remembered from this step describes a state that is out of date
    // by the time `later` takes the same capability.
    Authority earlier = original;
    ASSERT_TRUE(earlier.add_capability(greeting).has_value());
  }
  ASSERT_TRUE(original.add_capability(capability("waving", {"allow-wave"})).has_value());
  Authority later = original;
  ASSERT_TRUE(later.add_capability(greeting).has_value());
  const auto local = url("app://localhost/");
  EXPECT_TRUE(later.check("main", local, "wave").has_value());
  EXPECT_TRUE(later.check("main", local, "greet").has_value());
  // One grant from `waving`, inherited through the copy, and one from `greeting`. A result reused
  // from the earlier copy would lack the first.
  EXPECT_EQ(later.counts().grants, 2U);
  // The identifier taken before the copy stays taken in it.
  EXPECT_FALSE(later.add_capability(capability("waving", {"allow-greet"})).has_value());
}

// Without an app manifest a bare identifier names a manifest that does not exist.
TEST(AuthorityCapability, WithoutAnAppManifestBareIdentifiersAreUnknown) {
  // The built-in manifests have no entry for the app, so the lookup already fails at the manifest
  // and never reaches the permission.
  Authority authority(builtin_manifests(), {});
  auto added = authority.add_capability(capability("extra", {"allow-desktop-info"}));
  ASSERT_FALSE(added.has_value());
  // The message calls the absent manifest `app manifest` instead of showing its key. Only the
  // beginning is compared, so the list of built-in manifests can grow after `core:app` without
  // breaking the test.
  EXPECT_TRUE(added.error().message.starts_with(
      "capability `extra`: unknown manifest app manifest, expected one of core, core:app, "))
      << added.error().message;
}

}  // namespace
}  // namespace framework
