// Environment variables on Windows: values come and go as UTF-8 through the wide calls (the narrow
// ones give the ANSI code page), and a lone surrogate stays "not valid Unicode" as ill-formed
// bytes are on POSIX systems.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "support/environment.hpp"
#include "support/unicode.hpp"

namespace support {
namespace {

constexpr const wchar_t* kVariable = L"BRAMBLETON_TEST_ENVIRONMENT";

std::optional<std::wstring> wide_value() {
  wchar_t buffer[70000];
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(kVariable, buffer, 70000);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buffer, length);
}

TEST(EnvironmentWin32, ValuesSetByWindowsReadAsUtf8) {
  struct Case {
    const char* name;
    std::optional<std::wstring> wide;
    std::optional<std::string> utf8;
    bool valid_unicode;
  };
  const Case cases[] = {
      {"ASCII", L"https://app.example", "https://app.example", true},
      {"Latin-1 range (0xFC through the ANSI calls)", L"https://b\u00fccher.example",
       "https://b\u00fccher.example", true},
      {"CJK and beyond the BMP", L"\u65e5\u672c \U0001F600", "\u65e5\u672c \U0001F600", true},
      {"a lone high surrogate", std::wstring{L'a', wchar_t{0xD800}}, "a\xed\xa0\x80", false},
      {"a lone low surrogate", std::wstring{wchar_t{0xDC00}}, "\xed\xb0\x80", false},
      {"set and empty", L"", "", true},
      {"longer than a first guess", std::wstring(20000, L'\u00e9'),
       [] {
         std::string text;
         for (int i = 0; i < 20000; ++i) text += "\u00e9";
         return text;
       }(),
       true},
      {"unset", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetEnvironmentVariableW(kVariable, c.wide ? c.wide->c_str() : nullptr));
    const auto value = get_env("BRAMBLETON_TEST_ENVIRONMENT");
    EXPECT_EQ(value, c.utf8);
    if (value) {
      EXPECT_EQ(is_valid_utf8(*value), c.valid_unicode);
    }
  }
}

TEST(EnvironmentWin32, ValuesSetHereReachWindowsAsUnicode) {
  set_env("BRAMBLETON_TEST_ENVIRONMENT", "b\u00fccher \u65e5\u672c");
  EXPECT_EQ(wide_value(), std::wstring(L"b\u00fccher \u65e5\u672c"));
  unset_env("BRAMBLETON_TEST_ENVIRONMENT");
  EXPECT_EQ(wide_value(), std::nullopt);
}

TEST(EnvironmentWin32, IllFormedBytesSetHereStayIllFormed) {
  // Each byte of an ill-formed sequence is a lone surrogate for Windows, never U+FFFD, and reads
  // back as text that is still not valid Unicode; the well-formed rest comes through unchanged.
  set_env("BRAMBLETON_TEST_ENVIRONMENT", "a\xff\xe2\x82 \xed\xa0\U0001F600");
  EXPECT_EQ(wide_value(), (std::wstring{L'a', wchar_t{0xDCFF}, wchar_t{0xDCE2}, wchar_t{0xDC82},
                                        L' ', wchar_t{0xDCED}, wchar_t{0xDCA0}} +
                           L"\U0001F600"));
  const auto value = get_env("BRAMBLETON_TEST_ENVIRONMENT");
  ASSERT_TRUE(value.has_value());
  EXPECT_FALSE(is_valid_utf8(*value));
  EXPECT_EQ(*value, "a\xed\xb3\xbf\xed\xb3\xa2\xed\xb2\x82 \xed\xb3\xad\xed\xb2\xa0\U0001F600");
  unset_env("BRAMBLETON_TEST_ENVIRONMENT");
}

}  // namespace
}  // namespace support
