// The scheme registration in the current user's classes, read back from the registry, and the
// shell's opener starting the handler a class names.
#include "framework/platform/win32/scheme_registration.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "framework/detail/backend.hpp"
#include "framework/detail/process.hpp"
#include "support/text_win32.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/windows/platform/wine_helpers.hpp"

namespace framework {
namespace {

using namespace platform_testing;

std::optional<std::wstring> registry_text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(std::wcslen(value.c_str()));
  return value;
}

// A scheme of this test alone, whose class is removed again.
struct TestScheme {
  std::wstring name = unique_name(L"brambleton-test");
  std::wstring key = std::wstring(win32::kClassesKey) + L"\\" + name;
  ~TestScheme() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
};

TEST(SchemeRegistration, TheUsersClassNamesThisProgramAsTheSchemesHandler) {
  TestScheme scheme;
  const detail::SchemeRegistration registration{
      .schemes = {support::utf8_from_wide(scheme.name, support::IllFormed::replace)},
      .identifier = "vorlane.brambleton",
      .product_name = "Brambleton"};
  ASSERT_TRUE(detail::write_scheme_handler_entry(registration).has_value());
  const std::wstring program = own_executable().value().wstring();
  EXPECT_EQ(registry_text(scheme.key, nullptr), L"URL:Brambleton");
  EXPECT_EQ(registry_text(scheme.key, L"URL Protocol"), L"");
  EXPECT_EQ(registry_text(scheme.key + L"\\shell\\open\\command", nullptr),
            L"\"" + program + L"\" \"%1\"");
  // Registered again at every start: the same values, pointing at the latest program.
  ASSERT_TRUE(detail::write_scheme_handler_entry(registration).has_value());
  EXPECT_EQ(registry_text(scheme.key + L"\\shell\\open\\command", nullptr),
            L"\"" + program + L"\" \"%1\"");
}

TEST(SchemeRegistration, WhatCannotBeAClassOrACommandIsRefused) {
  for (const char* bad : {"", "1abc", "a b", "a\\b", "brambleton:"}) {
    SCOPED_TRACE(bad);
    auto written = detail::write_scheme_handler_entry(
        {.schemes = {bad}, .identifier = "vorlane.brambleton", .product_name = "Brambleton"});
    EXPECT_FALSE(written.has_value());
  }
  struct Case {
    std::wstring program;
    std::optional<std::wstring> command;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Brambleton\\brambleton.exe",
       L"\"C:\\Program Files\\Brambleton\\brambleton.exe\" \"%1\""},
      {L"C:\\\u65e5\u672c\\b.exe", L"\"C:\\\u65e5\u672c\\b.exe\" \"%1\""},
      {L"C:\\a\"b.exe", std::nullopt},
      {L"C:\\a\nb.exe", std::nullopt},
      {L"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto command = win32::open_command(c.program);
    EXPECT_EQ(command.has_value(), c.command.has_value())
        << support::utf8_from_wide(c.program, support::IllFormed::replace);
    if (command && c.command) {
      EXPECT_EQ(*command, *c.command);
    }
  }
}

// Writes a scheme's class as the registration does, naming the helper as its handler.
void write_class(HKEY root, const TestScheme& scheme) {
  const std::wstring command = win32::open_command(helper_program()).value();
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, scheme.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                   sizeof(wchar_t));
  ::RegCloseKey(key);
  const std::wstring command_key = scheme.key + L"\\shell\\open\\command";
  ASSERT_EQ(::RegCreateKeyExW(root, command_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

TEST(Opener, TheShellStartsTheHandlerOfTheUrlsSchemeWithTheUrl) {
  // Windows' shell finds a scheme among the user's classes and the machine's; Wine's looks among
  // the machine's only, so the class goes there for this test (the registration's own key in the
  // user's classes is read back above).
  TestScheme scheme;
  write_class(HKEY_LOCAL_MACHINE, scheme);
  struct RemoveMachineClass {
    const TestScheme& scheme;
    ~RemoveMachineClass() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, scheme.key.c_str()); }
  } remove_machine_class{scheme};

  fixtures::TempDir temp;
  const auto marker = temp.path() / "opened";
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", marker.c_str());
  const std::string text =
      support::utf8_from_wide(scheme.name, support::IllFormed::replace) + "://open/x?a=1";
  auto opened = detail::open_with_default_handler(support::Url::parse(text).value());
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", nullptr);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  ASSERT_TRUE(wait_for_file(marker));
  const auto records = split_records(fixtures::read_file(marker));
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[1], text);

  // A scheme nobody handles is a failure with the system's reason, not a silent success.
  auto unhandled = detail::open_with_default_handler(
      support::Url::parse(
          support::utf8_from_wide(unique_name(L"nobody-handles"), support::IllFormed::replace) +
          ":x")
          .value());
  EXPECT_FALSE(unhandled.has_value());
}

}  // namespace
}  // namespace framework
