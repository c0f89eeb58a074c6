// The tray menu's language where POSIX systems take it from: the locale variables (Windows's
// user languages: tests/windows/platform/languages_test).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/launched_app.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/shell/tray_menus.hpp"

namespace shell {
namespace {

using fixtures::Launch;
using fixtures::LaunchedApp;
using framework::headless::TrayItemState;
using testing_support::kEnglishMenu;
using testing_support::kSimplifiedMenu;
using testing_support::kTraditionalMenu;

TEST(TrayMenu, TheLanguageComesFromTheLocaleVariablesOnThisPlatform) {
  struct Case {
    std::string language, lc_all, lang;
    std::vector<TrayItemState> expected;
  };
  // LC_ALL beats LANG in the second row. In the third, LANGUAGE beats LC_ALL, and its first entry,
  // zh_TW, beats its second, zh_CN.
  const Case cases[] = {
      {"", "", "zh_HK.UTF-8", kTraditionalMenu},
      {"", "zh_CN.UTF-8", "en_US.UTF-8", kSimplifiedMenu},
      {"zh_TW:zh_CN", "fr_FR.UTF-8", "", kTraditionalMenu},
      {"", "", "C.UTF-8", kEnglishMenu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + "|" + c.lc_all + "|" + c.lang);
    // An empty string in a row means that the variable is unset, not set to nothing.
    auto value = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional(v); };
    fixtures::ScopedEnv language("LANGUAGE", value(c.language));
    fixtures::ScopedEnv lc_all("LC_ALL", value(c.lc_all));
    // Unset in each row, so that a value from the machine running the tests cannot decide the
    // language.
    fixtures::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
    fixtures::ScopedEnv lang("LANG", value(c.lang));
    // No language list is passed, so the variables decide. They must be set before this line,
    // since setup has already built the menu when the constructor returns.
    LaunchedApp app(Launch{.languages = std::nullopt});
    ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
    EXPECT_EQ(app.sim().tray("main")->items, c.expected);
  }
}

}  // namespace
}  // namespace shell
