// The tray: the language a tag stands for, the menu setup builds in the chosen language, and the
// command that relabels it and stores the choice.
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "page_calls/access.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/launched_app.hpp"
#include "tests/shell/tray_menus.hpp"

namespace shell {
namespace {

using fixtures::Launch;
using fixtures::LaunchedApp;
using framework::headless::TrayItemState;
using testing_support::kEnglishMenu;
using testing_support::kSimplifiedMenu;
using testing_support::kTraditionalMenu;

TEST(TrayLocale, AnyTagResolvesToOneOfTheThreeLanguages) {
  struct Case {
    std::string tag;
    std::string_view expected;
  };
  // "zh" must stand alone or be followed by a separator, which may be "-" or "_", so "zhx" is
  // English. Among Chinese tags, Hant, TW, HK or MO select Traditional, even against Hans as in
  // "zh-Hans-HK"; the rest fall to Simplified.
  const Case cases[] = {
      {"en", "en"},
      {"zh-CN", "zh-CN"},
      {"zh-TW", "zh-TW"},
      {" ZH-cn ", "zh-CN"},
      {"zh", "zh-CN"},
      {"zh-Hans-HK", "zh-TW"},  // "-hk" once lower-cased
      {"zh_MO", "zh-TW"},
      {"zh-Hant", "zh-TW"},
      {"zh-Hant-HK", "zh-TW"},
      {"zh-SG", "zh-CN"},
      {"zh_CN.UTF-8", "zh-CN"},
      {"zh_HK.UTF-8", "zh-TW"},
      {"ZH-HANT", "zh-TW"},
      {"zhx", "en"},
      {"en-US", "en"},
      {"fr", "en"},
      {"fr-FR", "en"},
      {"", "en"},
      {" \t\n", "en"},
      // Unicode white space around the tag is trimmed.
      {"\u3000zh-TW\u00a0", "zh-TW"},
      {"\u2003zh-Hant\u2028", "zh-TW"},
      {"\u0085zh_sg\u3000", "zh-CN"},
      {"\u3000\u00a0", "en"},
      // Not white space: the tag no longer begins with "zh".
      {"\u200bzh-CN", "en"},
      {"\ufeffzh-TW", "en"},
      // Full-width letters lower-case to full-width letters, not to ASCII.
      {"\uff3a\uff28-\uff23\uff2e", "en"},
      {"zh-\uff28\uff41\uff4e\uff54", "zh-CN"},
      // Lower-casing is Unicode's: the Kelvin sign lower-cases to "k", so this names Hong Kong.
      {"zh-H\u212a", "zh-TW"},
      {"EN", "en"},
      {"\u0130", "en"},
      // Not UTF-8: English, never a half-lowered match.
      {"zh-TW\xff", "en"},
      {"\xffzh-TW", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(resolve_tray_locale(c.tag), c.expected);
  }
}

// Takes JSON text, not a plain string, so that a row can store null as well. A string needs its
// own quotes: "\"fr\"" gives "trayLocale":"fr", while "null" gives "trayLocale":null.
std::string settings_with(std::string_view locale_json) {
  return "{\"autostartRequested\":false,\"trayLocale\":" + std::string(locale_json) + "}";
}

TEST(TrayMenu, SetupBuildsItInTheStoredLanguageElseTheSystemsFirst) {
  // A `settings` of nullopt starts the app without a settings file; `languages` is the system's
  // list, most preferred first.
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    std::vector<std::string> languages;
    std::vector<TrayItemState> expected;
  };
  // The system's list counts when the stored value is null, the file is absent or it cannot be
  // read. Then the first entry alone decides: {"fr-FR", "zh-CN"} is English. A stored "zh-tw"
  // gives English although the system says zh-TW, so a stored value is neither resolved like a tag
  // nor skipped. The last row's file has a byte order mark before its JSON, so its zh-CN is
  // ignored and zh-HK wins.
  const Case cases[] = {
      {"stored zh-CN", settings_with("\"zh-CN\""), {"zh-Hant"}, kSimplifiedMenu},
      {"stored zh-TW", settings_with("\"zh-TW\""), {"en"}, kTraditionalMenu},
      // Stored values are used as stored: only the exact ones select Chinese.
      {"stored zh-tw", settings_with("\"zh-tw\""), {"zh-TW"}, kEnglishMenu},
      {"stored blank", settings_with("\"\""), {"zh-TW"}, kEnglishMenu},
      {"stored fr", settings_with("\"fr\""), {}, kEnglishMenu},
      {"stored null", settings_with("null"), {"zh-Hant-HK"}, kTraditionalMenu},
      {"no file, zh-Hant-HK", std::nullopt, {"zh-Hant-HK", "en"}, kTraditionalMenu},
      {"no file, zh-SG", std::nullopt, {"zh-SG"}, kSimplifiedMenu},
      {"no file, fr-FR", std::nullopt, {"fr-FR", "zh-CN"}, kEnglishMenu},
      {"no file, no language", std::nullopt, {}, kEnglishMenu},
      {"unreadable file",
       std::string("\xef\xbb\xbf") + settings_with("\"zh-CN\""),
       {"zh-HK"},
       kTraditionalMenu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchedApp app(Launch{.languages = c.languages, .settings_file = c.settings});
    ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
    auto tray = app.sim().tray("main");
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->items, c.expected);
    EXPECT_EQ(tray->tooltip, "Brambleton");
    EXPECT_TRUE(tray->menu_on_left_click);
    // A copy of the application's window icon.
    const auto& icon = app.app().default_window_icon();
    ASSERT_TRUE(icon.has_value());
    // The simulated tray is compared by icon size alone, not by pixels.
    EXPECT_EQ(tray->icon, (framework::PhysicalSize{icon->width, icon->height}));
  }
}

TEST(TrayMenu, TheChosenLanguageIsNeitherStoredNorWritten) {
  LaunchedApp app(Launch{.languages = std::vector<std::string>{"zh-TW"}});
  ASSERT_TRUE(app.setup_result().has_value());
  EXPECT_EQ(app.sim().tray("main")->items, kTraditionalMenu);
  auto* state = app.app().try_state<DesktopSettingsState>();
  ASSERT_NE(state, nullptr);
  // The menu is Traditional, yet the settings in memory still equal the defaults and no file
  // appears. The system's language is used for this run without becoming the user's stored choice.
  EXPECT_EQ(*state->settings.lock(), DesktopSettings{});
  EXPECT_FALSE(std::filesystem::exists(app.settings_path()));
  EXPECT_NE(app.app().try_state<TrayMenu>(), nullptr);
}

TEST(TrayMenu, AFailureToBuildItEndsSetupWithTheFrameworkText) {
  // Fails three stages of the build in turn: an item, the menu and the tray icon. The menu has no
  // name of its own here, so its fault is matched by its item ids joined with commas.
  for (auto [operation, label] :
       {std::pair{"create_menu_item", "quit"}, std::pair{"create_menu", "open,update,quit"},
        std::pair{"create_tray", "main"}}) {
    SCOPED_TRACE(operation);
    LaunchedApp app(Launch{.faults = {{operation, label, "no tray on this desktop"}}});
    ASSERT_FALSE(app.setup_result().has_value());
    EXPECT_EQ(app.setup_result().error(), "no tray on this desktop");
    // TrayMenu becomes managed state only when the whole build succeeds, so a failed setup leaves
    // no half-built menu to be found.
    EXPECT_EQ(app.app().try_state<TrayMenu>(), nullptr);
    // The main window came first and stays.
    EXPECT_TRUE(app.sim().window("main").has_value());
  }
}

using fixtures::read_file;

// Starts from a stored English choice, so a change to Chinese shows in the menu, in memory and on
// disk. Autostart is true to show that a save keeps the other setting. The accessors dereference
// without a check, so they may be used only after a setup that succeeded.
struct SyncFixture {
  LaunchedApp app{
      Launch{.settings_file = std::string("{\"autostartRequested\":true,\"trayLocale\":\"en\"}")}};
  TrayMenu& tray() { return *app.app().try_state<TrayMenu>(); }
  DesktopSettingsState& state() { return *app.app().try_state<DesktopSettingsState>(); }
  framework::Window main() { return *app.app().get_window(page_calls::kMainWindowLabel); }
};

TEST(SyncTrayLocale, RelabelsTheMenuAndStoresTheResolvedLanguage) {
  SyncFixture f;
  ASSERT_TRUE(f.app.setup_result().has_value()) << f.app.setup_result().error();
  // The tag is trimmed and lower-cased before it is matched, and what gets stored is the resolved
  // "zh-TW", not the text passed in.
  ASSERT_TRUE(sync_tray_locale(f.main(), " ZH-hant ", f.tray(), f.state()).has_value());
  EXPECT_EQ(f.app.sim().tray("main")->items, kTraditionalMenu);
  EXPECT_EQ(f.state().settings.lock()->tray_locale, "zh-TW");
  EXPECT_EQ(read_file(f.app.settings_path()),
            "{\n  \"autostartRequested\": true,\n  \"trayLocale\": \"zh-TW\"\n}");

  // From a sign-in page too; anything unknown is English.
  ASSERT_TRUE(f.app.sim().load_page("main", "https://app.example.test/auth/login").has_value());
  // The stored value becomes "en", not "de-DE", so the next start finds one of the three exact
  // names.
  ASSERT_TRUE(sync_tray_locale(f.main(), "de-DE", f.tray(), f.state()).has_value());
  EXPECT_EQ(f.app.sim().tray("main")->items, kEnglishMenu);
  EXPECT_EQ(f.state().settings.lock()->tray_locale, "en");
}

// The blocks fail one step later each time, which fixes the order: check the window, relabel the
// menu, lock and change the settings in memory, then write the file. Steps done before the failure
// are not undone.
TEST(SyncTrayLocale, StopsAtTheFirstFailure) {
  {
    SyncFixture f;
    ASSERT_TRUE(f.app.sim().load_page("main", "https://app.example.test/dashboard/x").has_value());
    framework::WindowConfig config;
    // The hub's address lies under /dashboard, like that of an admitted page, so the refusal comes
    // from the window not being the main one.
    config.label = "hub";
    config.url = {framework::WebviewUrl::Kind::external,
                  "https://app.example.test/dashboard/hub-window"};
    auto hub = framework::WebviewWindowBuilder(f.app.app(), config).build();
    ASSERT_TRUE(hub.has_value());
    EXPECT_EQ(sync_tray_locale(*hub, "zh-CN", f.tray(), f.state()).error(),
              page_calls::kDesktopAccessDenied);
    EXPECT_EQ(f.app.sim().tray("main")->items, kEnglishMenu);
  }
  {
    SyncFixture f;
    // The open item is relabelled before the quit item, so this fault leaves the menu half
    // changed, with "open" in Chinese and "quit" in English.
    f.app.sim().inject_fault("set_menu_item_text", "quit", "the menu is gone");
    EXPECT_EQ(sync_tray_locale(f.main(), "zh-CN", f.tray(), f.state()).error(), "the menu is gone");
    // The open item keeps its new text; nothing is stored.
    EXPECT_EQ(f.app.sim().tray("main")->items,
              testing_support::tray_menu("\u6253\u5f00 Brambleton", "Quit Brambleton"));
    EXPECT_EQ(f.state().settings.lock()->tray_locale, "en");
  }
  {
    SyncFixture f;
    const std::string before = read_file(f.app.settings_path());
    // Poisoning makes the next lock fail. The menu is Simplified by then, while the file keeps its
    // old bytes because the save is not reached.
    f.state().settings.poison();
    EXPECT_EQ(sync_tray_locale(f.main(), "zh-CN", f.tray(), f.state()).error(),
              kSettingsLockFailed);
    EXPECT_EQ(f.app.sim().tray("main")->items, kSimplifiedMenu);
    EXPECT_EQ(read_file(f.app.settings_path()), before);
  }
  {
    // The settings folder became a file: the save's own error text is the answer.
    SyncFixture f;
    std::filesystem::remove_all(f.app.settings_path().parent_path());
    // The temporary stream closes at the end of this statement, so the plain file is in place
    // before the call. No settings file can be created beneath it.
    std::ofstream(f.app.settings_path().parent_path()) << "not a folder";
    auto answer = sync_tray_locale(f.main(), "zh-CN", f.tray(), f.state());
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().empty());
    // Memory is updated before the save and keeps the new language when the save fails.
    EXPECT_EQ(f.state().settings.lock()->tray_locale, "zh-CN");
  }
}

// The other tests call the C++ function directly. Here the same name is invoked as a command from
// the main page, with a valid locale, and the access list refuses it.
TEST(SyncTrayLocale, NoPageMayCallIt) {
  SyncFixture f;
  const std::string before = read_file(f.app.settings_path());
  auto page = f.app.sim().page("main");
  auto answer = f.app.sim().invoke(*page, "sync_tray_locale", nlohmann::json{{"locale", "zh-CN"}});
  // An answer did arrive; the refusal is in `ok`. The answer's `json` is raw JSON text, hence the
  // quotes inside the expected string.
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json, "\"Command sync_tray_locale not allowed by ACL\"");
  // The refusal comes before the command's own work, so both menu and file stay as they were.
  EXPECT_EQ(f.app.sim().tray("main")->items, kEnglishMenu);
  EXPECT_EQ(read_file(f.app.settings_path()), before);
}

}  // namespace
}  // namespace shell
