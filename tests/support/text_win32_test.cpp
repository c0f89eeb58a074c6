// UTF-8 to and from the UTF-16 of the Windows API under each policy for text that is not well
// formed (replaced by U+FFFD, kept ill-formed on the other side, or refused), and the system's
// error texts.
#include "support/text_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "support/unicode.hpp"

namespace support {
namespace {

TEST(WideFromUtf8, EachPolicyTreatsIllFormedUtf8AsItSays) {
  struct Case {
    std::string utf8;
    std::wstring replaced;
    std::wstring kept;
    bool valid;
  };
  const Case cases[] = {
      {"", L"", L"", true},
      {"abc", L"abc", L"abc", true},
      {"\xc3\xbc\xe6\x97\xa5", L"\u00fc\u65e5", L"\u00fc\u65e5", true},
      {"\xf0\x9f\x98\x80", std::wstring{0xd83d, 0xde00}, std::wstring{0xd83d, 0xde00}, true},
      // One U+FFFD per ill-formed sequence, one lone surrogate per byte of it.
      {"a\xff"
       "b",
       L"a\ufffd"
       L"b",
       std::wstring{L'a', 0xdcff, L'b'}, false},
      {"a\xe2\x82", L"a\ufffd", std::wstring{L'a', 0xdce2, 0xdc82}, false},
      // A surrogate's own three bytes are three ill-formed sequences.
      {"\xed\xa0\x80", L"\ufffd\ufffd\ufffd", std::wstring{0xdced, 0xdca0, 0xdc80}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(wide_from_utf8(c.utf8, IllFormed::replace), c.replaced);
    EXPECT_EQ(wide_from_utf8(c.utf8, IllFormed::keep), c.kept);
    const auto refused_unless_valid =
        c.valid ? std::optional<std::wstring>(c.replaced) : std::optional<std::wstring>();
    EXPECT_EQ(wide_from_valid_utf8(c.utf8), refused_unless_valid);
  }
  // No Windows string can carry a NUL: refused, though it is valid UTF-8.
  EXPECT_FALSE(wide_from_valid_utf8(std::string("a\0b", 3)).has_value());
}

TEST(Utf8FromWide, ALoneSurrogateIsReplacedOrKeptIllFormed) {
  struct Case {
    std::wstring wide;
    std::string replaced;
    std::string kept;
  };
  const Case cases[] = {
      {L"abc", "abc", "abc"},
      {L"\u00fc\u65e5", "\xc3\xbc\xe6\x97\xa5", "\xc3\xbc\xe6\x97\xa5"},
      {std::wstring{0xd83d, 0xde00}, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {std::wstring{L'a', 0xd800, L'b'},
       "a\xef\xbf\xbd"
       "b",
       "a\xed\xa0\x80"
       "b"},
      {std::wstring{0xdc00}, "\xef\xbf\xbd", "\xed\xb0\x80"},
      {std::wstring{0xdc00, 0xd800}, "\xef\xbf\xbd\xef\xbf\xbd", "\xed\xb0\x80\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_from_wide(c.wide, IllFormed::replace), c.replaced);
    EXPECT_EQ(utf8_from_wide(c.wide, IllFormed::keep), c.kept);
    // Replaced, the text is valid; kept, it is refused where it is read, as ill-formed bytes are.
    EXPECT_TRUE(is_valid_utf8(utf8_from_wide(c.wide, IllFormed::replace)));
    EXPECT_EQ(is_valid_utf8(c.kept), c.kept == c.replaced);
  }
}

TEST(WindowsErrorText, IsTheSystemsOwnLineOrNamesTheCode) {
  // The last is Winsock's WSAECONNREFUSED.
  for (const unsigned long code :
       std::initializer_list<unsigned long>{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, 10061}) {
    const std::string text = windows_error_text(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_last_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(text.find(std::to_string(code)), std::string::npos);
    EXPECT_TRUE(is_valid_utf8(text));
  }
  // A code of the application's own range has no system text.
  EXPECT_EQ(windows_error_text(0x2000'1234UL), "Windows error 536875572");

  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_error_text("cannot open x"),
            "cannot open x: " + windows_error_text(ERROR_ACCESS_DENIED));
  // A call that failed without saying why is not reported as a success.
  SetLastError(0);
  EXPECT_EQ(last_error_text("cannot open x"), "cannot open x: no reason given");
}

}  // namespace
}  // namespace support
