// The program's permission data as it runs: its own manifest, the compiled grants, the four
// capabilities setup adds for the web app's origin, and the resulting decision for every window,
// page and command.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/capabilities.hpp"
#include "page_calls/web_url.hpp"
#include "permission_data.hpp"
#include "shell/dispatcher.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace context {
namespace {

using fixtures::HeadlessApp;
using fixtures::kTestOrigin;
using fixtures::rejected;
using fixtures::ScopedEnv;

// The text carries the command exactly as it was asked for, stray capitals and spaces included,
// and says nothing of the window or page that was refused.
std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// value() throws on text that does not parse, so a mistyped URL in a table fails the test instead
// of passing as a refused page.
support::Url url(std::string_view text) {
  return support::Url::parse(text).value();
}

// 26 commands with an allow and a deny entry each make the 52 permissions. A new command with its
// pair moves this count by two.
TEST(PermissionData, OwnManifestHoldsAPairForEachCommandButSyncTrayLocale) {
  const auto manifest = app_manifest();
  EXPECT_EQ(manifest.permissions.size(), 52u);
  EXPECT_FALSE(manifest.default_set.has_value());
  EXPECT_TRUE(manifest.permission_sets.empty());
  for (auto command : shell::own_command_names()) {
    std::string dashed(command);
    // Permission names use hyphens where commands use underscores: get_autostart gives
    // allow-get-autostart and deny-get-autostart.
    std::ranges::replace(dashed, '_', '-');
    // Without a pair there is no permission for a capability to name, so this command stays
    // refused to every window in the tables below.
    const bool has_pair = command != "sync_tray_locale";
    SCOPED_TRACE(command);
    ASSERT_EQ(manifest.permissions.contains("allow-" + dashed), has_pair);
    ASSERT_EQ(manifest.permissions.contains("deny-" + dashed), has_pair);
    // The lookups below use at(), which throws on a missing key, so the command without a pair has
    // to leave the loop here.
    if (!has_pair) continue;
    EXPECT_EQ(manifest.permissions.at("allow-" + dashed).commands_allowed,
              std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(manifest.permissions.at("allow-" + dashed).commands_denied.empty());
    EXPECT_EQ(manifest.permissions.at("deny-" + dashed).commands_denied,
              std::vector<std::string>{std::string(command)});
  }
  // The data's command list is the dispatcher's.
  const auto dispatched = shell::own_command_names();
  // The comparison is ordered: the same names in another sequence fail too.
  EXPECT_TRUE(std::ranges::equal(permission_data::kOwnCommands, dispatched));
}

// The counts hang together: 92 plugin commands and 14 of the program's own make 106, and the six
// commands granted to both hub and main bring the grants to 112. A change to one compiled grant
// usually moves several of these numbers.
TEST(PermissionData, CompiledGrantsAdmitLocalPagesOfMainAndHubOnly) {
  const auto compiled = compiled_grants();
  EXPECT_TRUE(compiled.denied_by_command.empty());
  ASSERT_EQ(compiled.allowed_by_command.size(), 106u);
  std::size_t grants = 0;
  std::size_t core = 0;
  std::vector<std::string> own;
  for (const auto& [command, list] : compiled.allowed_by_command) {
    ASSERT_FALSE(list.empty()) << command;
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context, framework::ResolvedGrant::Context::local_pages) << command;
      // Each grant names a single window, so a command open to two windows shows up as two grants
      // in its list rather than one grant with two patterns.
      EXPECT_EQ(grant.window_patterns.size(), 1u) << command;
      EXPECT_TRUE(grant.webview_patterns.empty());
      ++grants;
    }
    if (command.starts_with("plugin:")) {
      ++core;
    } else {
      own.push_back(command);
    }
  }
  EXPECT_EQ(grants, 112u);
  EXPECT_EQ(core, 92u);
  // The commands are collected in the map's iteration order, so the expected list has to stay
  // alphabetical.
  EXPECT_EQ(own,
            (std::vector<std::string>{
                "authenticate_local_host", "choose_local_folder", "choose_working_directory",
                "desktop_info", "desktop_titlebar_action", "disconnect_local_host",
                "enable_local_host", "get_autostart", "hub_window_action", "hub_window_send",
                "local_host_status", "open_external_url", "set_autostart", "show_main_window"}));
  // The six commands of the hub: its grant stands before the main window's.
  for (std::string_view command : {"plugin:event|listen", "plugin:event|unlisten", "desktop_info",
                                   "hub_window_action", "hub_window_send", "open_external_url"}) {
    const auto& list = compiled.allowed_by_command.at(std::string(command));
    ASSERT_EQ(list.size(), 2u) << command;
    EXPECT_EQ(list[0].window_patterns, std::vector<std::string>{"hub"}) << command;
    EXPECT_EQ(list[1].window_patterns, std::vector<std::string>{"main"}) << command;
  }
}

// Setup may add grants but leaves manifests and permissions as they were. The 12 new commands are
// those with no compiled grant: nine for updates and three for the file preview, taking 106 to
// 118. The 250 new grants are 230, 12, 2 and 6 from the four capabilities in turn.
TEST(PermissionData, TheProgramHoldsItsManifestsAndGrantsBeforeAndAfterSetup) {
  auto built = create_app_context();
  ASSERT_TRUE(built.has_value());
  const auto before = built->authority.counts();
  EXPECT_EQ(before.manifests, 15u);
  EXPECT_EQ(before.permissions, 411u);
  EXPECT_EQ(before.commands, 106u);
  EXPECT_EQ(before.grants, 112u);
  EXPECT_EQ(before.denials, 0u);

  HeadlessApp app;
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  const auto after = app.app().authority().counts();
  EXPECT_EQ(after.manifests, 15u);
  EXPECT_EQ(after.permissions, 411u);
  EXPECT_EQ(after.commands, 118u);
  EXPECT_EQ(after.grants, 362u);
  EXPECT_EQ(after.denials, 0u);
}

// Before setup only the compiled grants hold, and only for local pages.
TEST(PermissionData, BeforeSetupLocalPagesHaveOnlyTheCompiledGrants) {
  auto built = create_app_context();
  ASSERT_TRUE(built.has_value());
  const auto& authority = built->authority;
  const auto local = url("app://localhost/index.html");
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  // check_for_updates and open_file_preview are known commands without a compiled grant, so they
  // are refused even to main until setup has run. The preview window has no compiled grant for
  // either command tried here.
  const Case cases[] = {
      {"main", "desktop_info", true},       {"main", "check_for_updates", false},
      {"main", "open_file_preview", false}, {"main", "plugin:window|title", true},
      {"hub", "hub_window_send", true},     {"hub", "open_file_preview", false},
      {"preview", "desktop_info", false},   {"preview", "read_file_preview", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.check(c.window, local, c.command).has_value(), c.allowed)
        << c.window << " " << c.command;
  }
  // The same window and command pass on the local page above; compiled grants cover local pages
  // only, so the web origin has to wait for setup.
  EXPECT_FALSE(authority.check("main", url("https://app.example.test/dashboard"), "desktop_info")
                   .has_value());
}

TEST(RuntimeCapabilities, CarryTheirIdentifiersWindowsAndPermissionsForTheOrigin) {
  const auto web = url(fixtures::kDashboardUrl);
  struct Case {
    framework::Capability capability;
    std::string_view identifier;
    std::vector<std::string> windows;
    std::size_t permissions;
    std::string_view first;
    std::string_view last;
  };
  // The permission count and the two end entries pin each list without copying it whole. Adding a
  // permission means changing the count here and the grant totals in the setup tests.
  const Case cases[] = {
      {configured_web_window_capability(web),
       "configured-web-window",
       {"main"},
       24,
       "core:default",
       "allow-hub-window-send"},
      {configured_hub_window_capability(web),
       "configured-hub-window",
       {"hub"},
       6,
       "core:event:allow-listen",
       "allow-hub-window-send"},
      {preview_openers_capability(web),
       "preview-openers",
       {"main", "hub"},
       1,
       "allow-open-file-preview",
       "allow-open-file-preview"},
      {preview_reader_capability(web),
       "preview-reader",
       {"preview"},
       3,
       "allow-desktop-info",
       "allow-close-file-preview"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    const auto& capability = c.capability;
    EXPECT_EQ(capability.identifier, c.identifier);
    EXPECT_EQ(capability.description, "");
    // The pattern is the bare origin with no path or trailing slash, so every page of the web app
    // falls under it.
    EXPECT_EQ(capability.remote_urls, std::vector<std::string>{"https://app.example.test"});
    // Local pages are admitted beside the origin, which is why the placeholder page gets the same
    // answers as the web app in the permission table.
    EXPECT_TRUE(capability.local);
    EXPECT_EQ(capability.windows, c.windows);
    EXPECT_TRUE(capability.webviews.empty());
    ASSERT_EQ(capability.permissions.size(), c.permissions);
    EXPECT_EQ(capability.permissions.front(), c.first);
    EXPECT_EQ(capability.permissions.back(), c.last);
    EXPECT_FALSE(capability.platforms.has_value());
    for (const auto& permission : capability.permissions) {
      // A deny entry would bring a denial into the authority, whose denial count is expected to be
      // 0 after setup.
      EXPECT_FALSE(permission.starts_with("deny-")) << permission;
      EXPECT_EQ(permission.find("sync-tray-locale"), std::string::npos);
      // The page gets no direct access to these plugins: plugin:opener|open_url, for one, is
      // refused to main, while the program's own open_external_url is granted.
      for (std::string_view component : {"dialog:", "opener:", "deep-link:", "updater:"}) {
        EXPECT_FALSE(permission.starts_with(component)) << permission;
      }
    }
  }
}

TEST(RuntimeCapabilities, GrantTheOriginsAsciiSerialisation) {
  struct Case {
    std::string_view base;
    std::string_view pattern;
  };
  const Case cases[] = {
      {"https://app.example.test", "https://app.example.test"},
      {"https://Example.TEST:443/x?y#z", "https://example.test"},
      {"https://example.test:8443", "https://example.test:8443"},
      {"https://b\xC3\xBC"
       "cher.example",
       "https://xn--bcher-kva.example"},
      {"https://[0:0::1]:8443", "https://[::1]:8443"},
      {"https://0x7F.0.0.1", "https://127.0.0.1"},
      {"https://a*b.example", "https://a*b.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // The variable has to be set before web_base_url reads it, and each case gets its own value
    // for one pass of the loop.
    ScopedEnv env(page_calls::kWebBaseUrlVariable, std::string(c.base));
    auto start = page_calls::web_base_url(page_calls::kStartPagePath);
    ASSERT_TRUE(start.has_value()) << start.error();
    // The braced list deduces one function pointer type, so the loop compiles only while the four
    // builders share a signature.
    for (auto build : {configured_web_window_capability, configured_hub_window_capability,
                       preview_openers_capability, preview_reader_capability}) {
      EXPECT_EQ(build(*start).remote_urls, std::vector<std::string>{std::string(c.pattern)});
    }
  }
}

// The web app's pages are admitted by origin alone; a host with characters of pattern syntax is
// matched as text.
TEST(RuntimeCapabilities, AdmitExactlyTheOriginSetupComputed) {
  // An asterisk is legal in a host here, and would widen the grant to other hosts if the origin
  // were read as a glob.
  HeadlessApp app(std::string("https://a*b.example:8443"));
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  const auto& authority = app.app().authority();
  struct Case {
    std::string_view page;
    bool allowed;
  };
  // axxb would match if the asterisk stood for any text, and ab if it stood for none. The last two
  // differ only in port and in scheme: without :8443 the https default of 443 applies, which is
  // another origin.
  const Case cases[] = {
      {"https://a*b.example:8443/dashboard", true},
      {"https://a*b.example:8443/anything?q=1#f", true},
      {"https://a*b.example:8443", true},
      {"https://axxb.example:8443/dashboard", false},
      {"https://ab.example:8443/dashboard", false},
      {"https://a*b.example/dashboard", false},
      {"http://a*b.example:8443/dashboard", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.check("main", url(c.page), "desktop_info").has_value(), c.allowed)
        << c.page;
  }
}

// Every window and page against the commands: granted, or refused with the exact text.
TEST(PermissionTable, DecidesEveryWindowPageAndCommand) {
  // The table crosses four windows, eight pages and all commands. The decision depends on the
  // window's label, the page's origin and the command, never on the page's path: the preview
  // window keeps its three commands even on the sign-in page.
  HeadlessApp app;
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  const auto& authority = app.app().authority();

  struct Page {
    std::string_view name;
    std::string_view url;
    bool admitted;  // the web app's origin, or the local placeholder page
  };
  const Page pages[] = {
      {"dashboard", "https://app.example.test/dashboard/chat", true},
      {"sign-in", "https://app.example.test/auth/sso", true},
      {"hub page", "https://app.example.test/dashboard/hub-window", true},
      {"preview page", "https://app.example.test/dashboard/preview-window?id=1", true},
      {"another origin", "https://other.example.test/dashboard", false},
      {"http on the app host", "http://app.example.test/dashboard", false},
      {"another port", "https://app.example.test:8443/dashboard", false},
      {"placeholder page", "app://localhost/index.html", true},
  };
  // Begin and end come from two calls, so own_command_names has to hand out the same storage each
  // time; a fresh container per call would give iterators that do not belong together.
  std::vector<std::string> commands(shell::own_command_names().begin(),
                                    shell::own_command_names().end());
  // These join the program's own commands: four that main may call, seven plugin commands that
  // stay refused to every window, and three names that do not exist. Desktop_info and the one with
  // a trailing space show that names are matched exactly, without folding case or trimming.
  for (std::string_view framework :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
        "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging",
        "plugin:window|close", "plugin:opener|open_url", "plugin:dialog|message",
        "plugin:dialog|confirm", "plugin:updater|check", "plugin:deep-link|get_current",
        "Desktop_info", "desktop_info ", "nope"}) {
    commands.emplace_back(framework);
  }

  const std::set<std::string> main_allowed = {"get_update_state",
                                              "check_for_updates",
                                              "download_update",
                                              "install_update",
                                              "cancel_update_download",
                                              "cancel_update_install",
                                              "acknowledge_update_save",
                                              "set_update_preferences",
                                              "snooze_update",
                                              "desktop_info",
                                              "desktop_titlebar_action",
                                              "show_main_window",
                                              "get_autostart",
                                              "set_autostart",
                                              "open_external_url",
                                              "local_host_status",
                                              "disconnect_local_host",
                                              "enable_local_host",
                                              "authenticate_local_host",
                                              "choose_local_folder",
                                              "choose_working_directory",
                                              "hub_window_action",
                                              "hub_window_send",
                                              "open_file_preview",
                                              "plugin:event|listen",
                                              "plugin:event|unlisten",
                                              "plugin:event|emit",
                                              "plugin:window|internal_toggle_maximize"};
  const std::set<std::string> hub_allowed = {
      "desktop_info",      "open_external_url",   "hub_window_action",    "hub_window_send",
      "open_file_preview", "plugin:event|listen", "plugin:event|unlisten"};
  const std::set<std::string> preview_allowed = {"desktop_info", "read_file_preview",
                                                 "close_file_preview"};
  // The sets are held by pointer, so they have to be declared before this table and outlive it.
  struct Window {
    std::string_view label;
    const std::set<std::string>* allowed;
  };
  // A window label that no grant names gets nothing, even on the web app's own pages.
  const std::set<std::string> none;
  const Window windows[] = {
      {"main", &main_allowed},
      {"hub", &hub_allowed},
      {"preview", &preview_allowed},
      {"settings", &none},
  };

  std::size_t granted = 0;
  for (const auto& window : windows) {
    for (const auto& page : pages) {
      for (const auto& command : commands) {
        SCOPED_TRACE(std::string(window.label) + " on " + std::string(page.name) + ": " + command);
        // Both halves are needed: an admitted page in a window without the grant is refused, and
        // so is the right window on a foreign origin.
        const bool expected = page.admitted && window.allowed->contains(command);
        auto decision = authority.check(window.label, url(page.url), command);
        ASSERT_EQ(decision.has_value(), expected);
        if (decision) {
          ++granted;
        } else {
          EXPECT_EQ(decision.error().message, refusal(command));
        }
      }
    }
  }
  // Five admitted pages times 28, 7 and 3 commands make 190. The tally catches what the loop
  // cannot: a name in an allowed set that is missing from the command list is never tried, and
  // would otherwise go unnoticed.
  EXPECT_EQ(granted, 5u * (main_allowed.size() + hub_allowed.size() + preview_allowed.size()));
}

// Through the whole channel a refusal comes before the arguments are read: a call that would
// fail its arguments (or its caller check) answers the refusal, and nothing it would do happens.
TEST(PermissionTable, ARefusedCallNeverReachesTheDispatcher) {
  HeadlessApp app;
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  // Setup makes only main, so the other callers have to be shown first. Each stands on a page of
  // the admitted origin, which leaves the window and command as the reason for a refusal.
  app.show("hub", "https://app.example.test/dashboard/hub-window");
  app.show("preview", "https://app.example.test/dashboard/preview-window?id=1");
  app.show("settings", "https://app.example.test/dashboard");
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  struct Case {
    std::string_view window;
    std::string_view command;
    framework::InvokeBody body;
  };
  // The bodies are mixed on purpose: some are well formed, some are empty objects, and one is raw
  // bytes instead of JSON. The answer has to be the same refusal text for each.
  const std::vector<Case> cases = {
      {"main", "sync_tray_locale", nlohmann::json{{"locale", "zh-TW"}}},
      {"main", "read_file_preview", nlohmann::json::object()},
      {"main", "close_file_preview", bytes},
      {"main", "plugin:opener|open_url", nlohmann::json{{"url", "https://example.com"}}},
      {"main", "plugin:dialog|message", nlohmann::json{{"message", "hi"}}},
      {"main", "plugin:window|start_dragging", nlohmann::json::object()},
      {"hub", "local_host_status", nlohmann::json::object()},
      {"hub", "plugin:event|emit", nlohmann::json{{"event", "x"}}},
      {"hub", "plugin:window|internal_toggle_maximize", nlohmann::json::object()},
      {"preview", "open_file_preview", nlohmann::json::object()},
      {"preview", "open_external_url", nlohmann::json::object()},
      {"preview", "plugin:event|listen",
       nlohmann::json{
           {"event", "brambleton:update"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}},
      {"settings", "desktop_info", nlohmann::json::object()},
  };
  // The count is taken after the three windows are shown, so any difference at the end comes from
  // the refused calls.
  const auto windows_before = app.app().windows().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::string(c.command));
    EXPECT_EQ(app.call(c.window, std::string(c.command), c.body), rejected(refusal(c.command)));
  }
  EXPECT_EQ(app.app().windows().size(), windows_before);
}

// Setup adds the capabilities in order, each after the one before was added; the first that
// cannot be added ends setup with its text, before the main window exists.
TEST(PermissionSetup, AFailedCapabilityEndsSetupAndLeavesTheLaterOnesUnbuilt) {
  // Setup reads the variable to find the origin, so it has to be set before setup() and stay set
  // while that runs.
  ScopedEnv env(page_calls::kWebBaseUrlVariable, std::string(kTestOrigin));
  auto context = create_app_context();
  ASSERT_TRUE(context.has_value());
  // The authority is rebuilt from the same parts, built-in manifests plus the program's own, with
  // a single permission taken out.
  auto manifests = framework::builtin_manifests();
  auto own = app_manifest();
  own.permissions.erase("allow-read-file-preview");  // named only by the fourth capability
  // emplace keeps an existing entry, so this works only because the built-in manifests hold
  // nothing under the app key; otherwise the shortened manifest would be dropped.
  manifests.emplace(std::string(framework::kAppManifestKey), std::move(own));
  context->authority = framework::Authority(std::move(manifests), compiled_grants());

  // The simulator is declared before the application, so it is destroyed after it and the backend
  // outlives its user.
  framework::headless::Simulator sim;
  // The context is moved into the application and cannot be used afterwards; from here on the
  // authority is reached through the handle.
  auto application = shell::make_builder().build(std::move(*context), sim.backend()).value();
  auto result = application->setup();
  ASSERT_FALSE(result.has_value());
  // The text names both the capability and the missing permission, so the failing step can be told
  // from the message alone.
  EXPECT_EQ(result.error(),
            "capability `preview-reader`: unknown permission allow-read-file-preview for app "
            "manifest");
  EXPECT_FALSE(sim.window("main").has_value());

  const auto& authority = application->handle().authority();
  // The sum is 356, six short of the 362 after a full setup: those six are the fourth capability's
  // grants. What the first three added is not rolled back.
  EXPECT_EQ(authority.counts().grants, 112u + 230u + 12u + 2u);  // compiled, then capabilities 1-3
  const auto dashboard = url("https://app.example.test/dashboard");
  EXPECT_TRUE(authority.check("main", dashboard, "check_for_updates").has_value());
  EXPECT_TRUE(authority.check("hub", dashboard, "open_file_preview").has_value());
  // allow-desktop-info comes first in the failed capability and does exist, yet it is not granted:
  // a capability is added whole or not at all.
  EXPECT_FALSE(authority.check("preview", dashboard, "desktop_info").has_value());
}

}  // namespace
}  // namespace context
