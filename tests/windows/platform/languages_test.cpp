// The user's preferred interface languages on Windows: the system's list in language-name form,
// and the language a user's settings give a process.
#include "framework/platform/win32/languages.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/text_win32.hpp"
#include "tests/windows/platform/wine_helpers.hpp"

namespace {

using namespace platform_testing;

TEST(PreferredLanguages, TheSystemsListBecomesLanguageNamesInItsOrder) {
  struct Case {
    std::wstring list;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {std::wstring(L"zh-TW\0en-US\0\0", 13), {"zh-TW", "en-US"}},
      {std::wstring(L"zh-Hant-HK\0\0", 12), {"zh-Hant-HK"}},
      {std::wstring(L"fr-FR\0", 6), {"fr-FR"}},
      {std::wstring(L"\0\0", 2), {}},
      {L"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(framework::win32::language_names(c.list), c.names);
  // This process's own list is never empty: the system always has a language.
  EXPECT_FALSE(framework::win32::preferred_ui_languages().empty());
}

// Run by CTest once per locale, with the user's locale and the language it should give set in the
// environment (see CMakeLists.txt).
TEST(PreferredLanguages, ComeFromTheUsersSettings) {
  wchar_t expected[64];
  const DWORD length = ::GetEnvironmentVariableW(L"PLATFORM_USER_LANGUAGE", expected, 64);
  if (length == 0 || length >= 64) {
    GTEST_SKIP() << "needs the user's locale set for Wine, which takes the interface language "
                    "from it where Windows keeps it in the user's profile (CTest runs this test "
                    "once per locale with it set)";
  }
  const auto languages = framework::win32::preferred_ui_languages();
  ASSERT_FALSE(languages.empty());
  EXPECT_EQ(languages.front(),
            support::utf8_from_wide(std::wstring(expected, length), support::IllFormed::replace));
}

}  // namespace
