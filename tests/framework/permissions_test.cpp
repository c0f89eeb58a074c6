// Tests of the permission vocabulary: the framework's own manifests as shipped, and the resolution
// of identifiers with each of its failures.
#include "framework/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/acl.hpp"

namespace framework {
namespace {

// The command keys that `identifier` allows, in resolution order.
std::vector<std::string> allowed_keys(std::string_view identifier, const ManifestMap& manifests) {
  // A failed resolution is recorded as a test failure and answered with an empty list, so the
  // remaining cases of a calling loop still run.
  auto resolved = resolve_permission(identifier, manifests);
  EXPECT_TRUE(resolved.has_value())
      << identifier << ": " << (resolved ? "" : resolved.error().message());
  std::vector<std::string> keys;
  if (!resolved) return keys;
  // The key is that of the manifest in which the permission was found, which a set can place
  // outside the one asked for. Denied commands are passed over, so a pure deny permission yields
  // an empty list, and duplicates stay in.
  for (const auto& [key, permission] : *resolved) {
    for (const auto& command : permission->commands_allowed) {
      keys.push_back(command_key(key, command));
    }
  }
  return keys;
}

TEST(BuiltinManifests, HoldEveryComponentWithItsCountsAndDefaultSet) {
  const ManifestMap manifests = builtin_manifests();
  struct Case {
    std::string_view key;
    // Counts allow and deny entries together. The dialog's 10 are three commands with a pair each,
    // 6, and the four entries for ask and confirm; the updater's 8 are four pairs.
    std::size_t permissions;
    std::size_t default_members;  // 0: none
  };
  const Case cases[] = {
      {"core", 0, 9},           {"core:app", 30, 8},   {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22}, {"core:path", 16, 8},
      {"core:resources", 2, 1}, {"core:tray", 24, 12}, {"core:webview", 36, 4},
      {"core:window", 156, 28}, {"deep-link", 8, 1},   {"dialog", 10, 3},
      {"opener", 7, 3},         {"updater", 8, 4},
  };
  // Taken in the map's own order, so the comparison below checks the order of the components as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const auto& c : cases) expected_keys.emplace_back(c.key);
  EXPECT_EQ(keys, expected_keys);  // byte order; the single instance has no manifest

  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto& manifest = manifests.at(std::string(c.key));
    EXPECT_EQ(manifest.permissions.size(), c.permissions);
    // Fatal, because the lines after it read through the optional.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), c.default_members);
    EXPECT_TRUE(manifest.permission_sets.empty());
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // The naming rule, but for the dialog's aliases and the opener's URL scope.
      if (id == "allow-ask" || id == "allow-confirm" || id == "deny-ask" || id == "deny-confirm" ||
          id == "allow-default-urls") {
        continue;
      }
      // What is not one of the exceptions must be an allow or a deny entry for exactly one
      // command, with the other list empty and no scope. The identifier has to follow from the
      // command: `internal_toggle_maximize` gives `allow-internal-toggle-maximize`.
      const bool allow = id.starts_with("allow-");
      const auto& commands = allow ? permission.commands_allowed : permission.commands_denied;
      // Fatal, since commands[0] is read next.
      ASSERT_EQ(commands.size(), 1u) << id;
      std::string dashed = commands[0];
      std::ranges::replace(dashed, '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
      EXPECT_TRUE((allow ? permission.commands_denied : permission.commands_allowed).empty());
      EXPECT_FALSE(permission.scope_allowed || permission.scope_denied) << id;
    }
    total += manifest.permissions.size();
  }
  // The sum of the permissions column above, with core:window's 156 as the largest share.
  EXPECT_EQ(total, 359u);
}

// The 92 keys are the nine sets' members added up: 8 for path, 4 event, 28 window, 4 webview, 8
// app, 5 image, 1 resources, 22 menu and 12 tray. A changed default set therefore alters this
// number and its own row in the table of counts.
TEST(BuiltinManifests, CoreDefaultIsTheNineDefaultSetsOfFrameworkCommands) {
  const ManifestMap manifests = builtin_manifests();
  const auto keys = allowed_keys("core:default", manifests);
  ASSERT_EQ(keys.size(), 92u);
  // The set drops duplicates, so an equal size proves that no command is granted twice.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 92u);
  // The prefix marks a component's command; one of the application's own would have a bare name.
  for (const auto& key : keys) EXPECT_TRUE(key.starts_with("plugin:")) << key;
  // The sets' order: path, event, window, webview, app, image, resources, menu, tray.
  EXPECT_EQ(keys.front(), "plugin:path|resolve_directory");
  // The path set's eight commands take the places 0 to 7, so the event set begins at 8.
  EXPECT_EQ(keys[8], "plugin:event|listen");
  EXPECT_EQ(keys.back(), "plugin:tray|set_show_menu_on_left_click");
  EXPECT_NE(std::ranges::find(keys, "plugin:app|framework_version"), keys.end());

  // The default set lets a page use the internal toggle, while the commands that openly change a
  // window have to be granted one by one.
  const auto window = allowed_keys("core:window:default", manifests);
  EXPECT_NE(std::ranges::find(window, "plugin:window|internal_toggle_maximize"), window.end());
  for (std::string_view changing : {"start_dragging", "maximize", "minimize", "close", "hide",
                                    "show", "set_focus", "toggle_maximize"}) {
    EXPECT_EQ(std::ranges::find(window, "plugin:window|" + std::string(changing)), window.end())
        << changing;
  }
}

// Several manifests use the same entry names, `allow-new` for one, so the part before the last
// colon must decide which command is meant.
TEST(BuiltinManifests, ResolveEachIdentifierInItsOwnManifest) {
  const ManifestMap manifests = builtin_manifests();
  struct Case {
    std::string_view identifier;
    std::vector<std::string> allowed;
  };
  // An empty list means that the identifier resolves but allows no command: deny-listen only
  // denies, and allow-default-urls only carries a scope. Both ask and confirm are permissions for
  // the dialog's one `message` command.
  const Case cases[] = {
      {"core:menu:allow-new", {"plugin:menu|new"}},
      {"core:image:allow-new", {"plugin:image|new"}},
      {"core:tray:allow-new", {"plugin:tray|new"}},
      {"core:event:allow-listen", {"plugin:event|listen"}},
      {"core:event:deny-listen", {}},
      {"dialog:allow-ask", {"plugin:dialog|message"}},
      {"dialog:allow-confirm", {"plugin:dialog|message"}},
      {"dialog:allow-message", {"plugin:dialog|message"}},
      {"dialog:default", {"plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open"}},
      {"opener:allow-default-urls", {}},
      {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
      {"deep-link:default", {"plugin:deep-link|get_current"}},
      {"updater:default",
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed_keys(c.identifier, manifests), c.allowed) << c.identifier;
  }

  // The menu's default set names the menu's own "allow-new".
  auto menu = resolve_permission("core:menu:default", manifests).value();
  // An unqualified member of a set is looked up in the set's own manifest; image and tray have an
  // `allow-new` too, so the key is checked besides the identifier.
  EXPECT_EQ(menu.front().manifest_key, "core:menu");
  EXPECT_EQ(menu.front().permission->identifier, "allow-new");
  EXPECT_EQ(resolve_permission("core:event:allow-listen", manifests)->front().manifest_key,
            "core:event");

  // Read directly, because allowed_keys shows nothing of a denial. Denying ask denies `message`,
  // the command that confirm depends on as well.
  auto deny_ask = resolve_permission("dialog:deny-ask", manifests).value();
  ASSERT_EQ(deny_ask.size(), 1u);
  EXPECT_EQ(deny_ask[0].permission->commands_denied, std::vector<std::string>{"message"});

  auto urls = resolve_permission("opener:allow-default-urls", manifests).value();
  ASSERT_EQ(urls.size(), 1u);
  // The permission has a scope of allowed URLs and leaves the denied scope unset, which is not the
  // same as an empty list.
  ASSERT_TRUE(urls[0].permission->scope_allowed.has_value());
  EXPECT_EQ(nlohmann::json(*urls[0].permission->scope_allowed).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_FALSE(urls[0].permission->scope_denied.has_value());
}

// The manifest files read here afresh, without the generator: the commands' "allow-"/"deny-"
// pairs, the extra permissions with their lists and scopes, and the default set.
ManifestMap manifests_from_sources() {
  // A second, independent reading of the JSON files, so that a mistake in the generator cannot
  // also slip into the expected values. It follows the same order as the data: pairs for the
  // commands first, then the extra permissions, then the default set.
  ManifestMap manifests;
  const std::filesystem::path folder =
      std::filesystem::path(BRAMBLETON_SOURCE_DIR) / "framework" / "manifests";
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    if (file.path().extension() != ".json") continue;
    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str());
    // The brackets create the manifest on first use. Two files with one key would merge here, and
    // the count of 14 in the test below would then fall short.
    PermissionManifest& manifest = manifests[json.at("key").get<std::string>()];
    for (const auto& command : json.at("commands")) {
      const std::string name = command.get<std::string>();
      std::string dashed = name;
      std::ranges::replace(dashed, '_', '-');
      // The fields are identifier, allowed commands, denied commands, allowed scope and denied
      // scope. For `is_maximized` this makes `allow-is-maximized` and `deny-is-maximized`; the
      // empty braces at the end leave both scopes unset.
      manifest.permissions["allow-" + dashed] = {"allow-" + dashed, {name}, {}, {}, {}};
      manifest.permissions["deny-" + dashed] = {"deny-" + dashed, {}, {name}, {}, {}};
    }
    // The member is optional in a manifest file, as are the two command lists in an entry; what is
    // absent counts as empty.
    for (const auto& entry : json.value("permissions", nlohmann::json::array())) {
      Permission permission;
      permission.identifier = entry.at("identifier").get<std::string>();
      permission.commands_allowed = entry.value("allow", std::vector<std::string>{});
      permission.commands_denied = entry.value("deny", std::vector<std::string>{});
      // Assigned only if the member is there, so that an absent scope stays apart from an empty
      // one.
      if (entry.contains("scopeAllow")) {
        permission.scope_allowed = entry.at("scopeAllow").get<std::vector<nlohmann::json>>();
      }
      if (entry.contains("scopeDeny")) {
        permission.scope_denied = entry.at("scopeDeny").get<std::vector<nlohmann::json>>();
      }
      // Stored after the commands' pairs, so an extra entry with the identifier of a pair would
      // take its place.
      manifest.permissions[permission.identifier] = permission;
    }
    // The files give the set no description, hence the empty text that the built manifests must
    // have too.
    if (json.contains("default")) {
      manifest.default_set =
          PermissionSet{"default", "", json.at("default").get<std::vector<std::string>>()};
    }
  }
  return manifests;
}

// An unset scope prints as (none) and an empty list as [], so a failure message tells them apart.
std::string scope_text(const std::optional<std::vector<nlohmann::json>>& scope) {
  return scope ? nlohmann::json(*scope).dump() : "(none)";
}

// Compares the compiled manifests with the files field by field, where the tests above check only
// counts and samples.
TEST(BuiltinManifests, AreTheManifestFilesInFull) {
  const ManifestMap expected = manifests_from_sources();
  const ManifestMap built = builtin_manifests();
  // Guards the comparison itself: were nothing read and nothing built, two empty maps would be
  // equal and the test would pass.
  ASSERT_EQ(expected.size(), 14u);  // every file was read
  std::vector<std::string> expected_keys;
  std::vector<std::string> built_keys;
  for (const auto& [key, manifest] : expected) expected_keys.push_back(key);
  for (const auto& [key, manifest] : built) built_keys.push_back(key);
  // Fatal, because the loop looks up each expected key with at(), which throws on a missing one.
  ASSERT_EQ(built_keys, expected_keys);

  for (const auto& [key, want] : expected) {
    SCOPED_TRACE(key);
    const PermissionManifest& have = built.at(key);
    ASSERT_EQ(have.default_set.has_value(), want.default_set.has_value());
    if (want.default_set) {
      EXPECT_EQ(have.default_set->identifier, want.default_set->identifier);
      EXPECT_EQ(have.default_set->description, want.default_set->description);
      EXPECT_EQ(have.default_set->permissions, want.default_set->permissions);
    }
    EXPECT_TRUE(have.permission_sets.empty());
    std::vector<std::string> want_ids;
    std::vector<std::string> have_ids;
    for (const auto& [id, permission] : want.permissions) want_ids.push_back(id);
    for (const auto& [id, permission] : have.permissions) have_ids.push_back(id);
    // The same guard for the identifiers, ahead of the lookup by id.
    ASSERT_EQ(have_ids, want_ids);
    for (const auto& [id, want_permission] : want.permissions) {
      SCOPED_TRACE(id);
      const Permission& have_permission = have.permissions.at(id);
      EXPECT_EQ(have_permission.identifier, want_permission.identifier);
      EXPECT_EQ(have_permission.commands_allowed, want_permission.commands_allowed);
      EXPECT_EQ(have_permission.commands_denied, want_permission.commands_denied);
      // Equal as JSON values, not only as text.
      EXPECT_TRUE(have_permission.scope_allowed == want_permission.scope_allowed)
          << scope_text(have_permission.scope_allowed);
      EXPECT_TRUE(have_permission.scope_denied == want_permission.scope_denied)
          << scope_text(have_permission.scope_denied);
      // The text is stricter than the comparison of values: JSON numbers 1 and 1.0 are equal as
      // values but are written differently.
      EXPECT_EQ(scope_text(have_permission.scope_allowed),
                scope_text(want_permission.scope_allowed));
      EXPECT_EQ(scope_text(have_permission.scope_denied), scope_text(want_permission.scope_denied));
    }
  }
}

// A small vocabulary with each shape the resolver meets.
ManifestMap fixture() {
  ManifestMap manifests;
  auto& own = manifests[std::string(kAppManifestKey)];
  // Filed under the application's key, so it is reached by an identifier without a colon.
  own.permissions["allow-greet"] = Permission{"allow-greet", {"greet"}, {}, {}, {}};
  auto& a = manifests["core:a"];
  a.permissions["allow-one"] = Permission{"allow-one", {"one"}, {}, {}, {}};
  // The name `pair` is both a permission and a set. If the resolver took the permission, the
  // command `shadowed` would turn up in the result and give it away.
  a.permissions["pair"] = Permission{"pair", {"shadowed"}, {}, {}, {}};
  a.permission_sets["pair"] = PermissionSet{"pair", "", {"allow-one", "core:b:allow-two"}};
  // Reaches allow-one twice, through `pair` and directly, to show whether repeats are kept.
  a.default_set = PermissionSet{"default", "", {"pair", "allow-one"}};
  auto& b = manifests["core:b"];
  b.permissions["allow-two"] = Permission{"allow-two", {"two"}, {}, {}, {}};
  // The member exists nowhere, neither as a permission nor as a set.
  b.default_set = PermissionSet{"default", "", {"allow-missing"}};
  auto& loop = manifests["loop"];
  // The shortest cycle: a set whose only member is itself.
  loop.default_set = PermissionSet{"default", "", {"default"}};
  // The longer cycle, over two manifests: loop:ping leads to core:c:pong, and that leads back to
  // loop:ping.
  loop.permission_sets["ping"] = PermissionSet{"ping", "", {"core:c:pong"}};
  auto& c = manifests["core:c"];
  c.permission_sets["pong"] = PermissionSet{"pong", "", {"loop:ping"}};
  auto& colon = manifests["colon"];
  // Here it is the member's manifest that is missing, not just its entry.
  colon.default_set = PermissionSet{"default", "", {"nosuch:allow-one"}};
  return manifests;
}

TEST(PermissionResolution, ExpandsSetsBeforePermissionsInMemberOrder) {
  const ManifestMap manifests = fixture();
  struct Case {
    std::string_view identifier;
    std::vector<std::string> allowed;
  };
  // core:a:default expands its members in order: `pair` gives one and then core:b's two, after
  // which allow-one gives one again. The resolver does not remove the repeat.
  const Case cases[] = {
      {"allow-greet", {"greet"}},
      {"core:a:pair", {"plugin:a|one", "plugin:b|two"}},  // the set, not the permission
      {"core:a:default", {"plugin:a|one", "plugin:b|two", "plugin:a|one"}},
      {"default", {}},  // the app manifest has no default set: nothing, and no error
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed_keys(c.identifier, manifests), c.allowed) << c.identifier;
  }
}

// Every failure is checked by kind, for callers that branch on it, and by its full text, which the
// generator's messages share in form.
TEST(PermissionResolution, AnswersEachFailureWithItsKindAndText) {
  const ManifestMap manifests = fixture();
  using Kind = ResolveError::Kind;
  struct Case {
    std::string_view identifier;
    Kind kind;
    std::string message;
  };
  // The manifest is looked up under its full key, so `a` does not find core:a. A bad member is
  // reported as a fault of the set that names it, even when the member's manifest is unknown, as
  // for colon:default. The two-manifest cycle is reported for ping, the set the resolution began
  // with.
  const Case cases[] = {
      {"nosuch:allow-x", Kind::unknown_manifest,
       "unknown manifest nosuch, expected one of __app-acl__, colon, core:a, core:b, core:c, "
       "loop"},
      {"a:allow-one", Kind::unknown_manifest,
       "unknown manifest a, expected one of __app-acl__, colon, core:a, core:b, core:c, loop"},
      {"allow-nope", Kind::unknown_permission, "unknown permission allow-nope for app manifest"},
      {"core:a:allow-two", Kind::unknown_permission, "unknown permission allow-two for core:a"},
      {"core:b:default", Kind::set_permission_not_found,
       "permission allow-missing of set default in core:b is neither a permission nor a set"},
      {"colon:default", Kind::set_permission_not_found,
       "permission nosuch:allow-one of set default in colon is neither a permission nor a set"},
      {"loop:default", Kind::set_cycle, "set default in loop includes itself"},
      {"loop:ping", Kind::set_cycle, "set ping in loop includes itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    auto resolved = resolve_permission(c.identifier, manifests);
    // Fatal, since error() may only be read when there is no value.
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, c.kind);
    EXPECT_EQ(resolved.error().message(), c.message);
  }

  ManifestMap without_app = fixture();
  // Without the application's manifest the identifier fails at the manifest and not at the
  // permission. The error keeps the raw key, while the message puts the words `app manifest` in
  // its place.
  without_app.erase(std::string(kAppManifestKey));
  auto missing = resolve_permission("allow-greet", without_app);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::unknown_manifest);
  EXPECT_EQ(missing.error().key, kAppManifestKey);
  EXPECT_TRUE(missing.error().message().starts_with("unknown manifest app manifest, "));
}

TEST(PermissionResolution, SplitsAtTheLastColonAndKeysCommandsAsPagesInvokeThem) {
  struct Split {
    std::string_view identifier;
    std::string_view key;
    std::string_view entry;
  };
  // Only the last colon separates, so core:event:allow-listen keeps core:event as its key. With no
  // colon at all the application's manifest is meant, but a leading colon gives an empty key and
  // is not treated as the application's.
  const Split splits[] = {
      {"allow-desktop-info", kAppManifestKey, "allow-desktop-info"},
      {"core:default", "core", "default"},
      {"core:event:allow-listen", "core:event", "allow-listen"},
      {"dialog:allow-ask", "dialog", "allow-ask"},
      {":x", "", "x"},
  };
  for (const auto& s : splits) {
    EXPECT_EQ(split_identifier(s.identifier), std::pair(s.key, s.entry)) << s.identifier;
  }
  // The application's commands keep their bare names. For the others a leading `core:` is dropped,
  // so core:window becomes plugin:window, while a key such as deep-link is used whole, with its
  // hyphen.
  EXPECT_EQ(command_key(kAppManifestKey, "desktop_info"), "desktop_info");
  EXPECT_EQ(command_key("core:window", "is_maximized"), "plugin:window|is_maximized");
  EXPECT_EQ(command_key("dialog", "message"), "plugin:dialog|message");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
}

}  // namespace
}  // namespace framework
