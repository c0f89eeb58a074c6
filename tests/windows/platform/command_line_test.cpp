// The Windows command line: arguments quoted so that the system's splitting gives them back, and a
// real process started detached that reads its own command line as UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "framework/detail/process.hpp"
#include "framework/platform/win32/command_line.hpp"
#include "support/text_win32.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/windows/platform/wine_helpers.hpp"

namespace {

using framework::win32::join_command_line;
using framework::win32::quote_argument;
using namespace platform_testing;

// What CommandLineToArgvW makes of "prog <line>", less the program.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW((L"prog " + line).c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 1; i < count; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

TEST(CommandLine, EachArgumentIsQuotedSoThatTheSystemsSplittingGivesItBack) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {L"C:\\Program Files\\app", L"\"C:\\Program Files\\app\""},
      {L"C:\\no\\blanks\\", L"C:\\no\\blanks\\"},
      // Before the closing quote they are doubled, or they would escape it.
      {L"C:\\with blank\\", L"\"C:\\with blank\\\\\""},
      {L"a\\\\ b\\\\", L"\"a\\\\ b\\\\\\\\\""},
      {L"back\\\"quote", L"\"back\\\\\\\"quote\""},
      {L"brambleton://open/x?a=1&b=2", L"brambleton://open/x?a=1&b=2"},
      {L"\u65e5\u672c \u00fc", L"\"\u65e5\u672c \u00fc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(support::utf8_from_wide(c.argument, support::IllFormed::replace));
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
    EXPECT_EQ(split(quote_argument(c.argument)), std::vector<std::wstring>{c.argument});
  }
  std::vector<std::wstring> all;
  for (const auto& c : cases) all.push_back(c.argument);
  EXPECT_EQ(split(join_command_line(all)), all);
}

TEST(CommandLine, ADetachedProcessReadsItsOwnArgumentsAsUtf8) {
  fixtures::TempDir temp;
  const auto marker = temp.path() / "arguments";
  const std::vector<std::string> arguments = {
      support::utf8_from_wide(helper_program().wstring(), support::IllFormed::replace),
      "brambleton://open/\xe6\x97\xa5\xe6\x9c\xac",  // 日本, which the ANSI code page cannot hold
      "two words",
      "",
      "C:\\trailing\\",
      "quote \" inside",
      "\xc3\xbc",
  };
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", marker.c_str());
  auto started = framework::start_detached(arguments.front(), arguments);
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", nullptr);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(split_records(fixtures::read_file(marker)), arguments);

  auto missing = framework::start_detached((temp.path() / "nothing.exe").string(), {"x"});
  EXPECT_FALSE(missing.has_value());
}

TEST(CommandLine, AnArgumentThatIsNotValidUtf16StaysInvalidAsUtf8) {
  fixtures::TempDir temp;
  const auto marker = temp.path() / "arguments";
  Process helper(helper_program(),
                 {helper_program().wstring(), std::wstring{L'x', 0xdc01}, L"brambleton://ok"},
                 {{L"PLATFORM_HELPER_MARKER", marker.wstring()}});
  ASSERT_EQ(helper.wait(), 0U);
  const auto records = split_records(fixtures::read_file(marker));
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[1], "x\xed\xb0\x81");  // never a valid text that would be read as a link
  EXPECT_EQ(records[2], "brambleton://ok");
}

TEST(CommandLine, ThisProcessKnowsItsProgramAndFolder) {
  const auto args = framework::own_command_line();
  ASSERT_FALSE(args.empty());
  const auto program = framework::own_executable();
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->filename(), L"platform_tests.exe");
  wchar_t folder[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, folder), 0U);
  EXPECT_EQ(framework::own_working_directory(),
            support::utf8_from_wide(folder, support::IllFormed::replace));
}

}  // namespace
