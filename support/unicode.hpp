// Unicode text helpers on UTF-8 strings: the one UTF-8 decoder (strict validation, and replacement
// of ill-formed sequences as browsers decode them), trimming of White_Space code points and
// locale-independent full lower-casing.
//
//   is_valid_utf8("\xc0\x80") == false                  // overlong
//   to_valid_utf8("a\xe2\x82") == "a\uFFFD"              // one U+FFFD per maximal subpart
//   trim_white_space("\u3000 name\u00a0") == "name"
//   to_lower("\u0130STANBUL").value() == "i\u0307stanbul"  // root locale, never Turkish rules
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace support {

enum class UnicodeError {
  invalid_utf8,         // ill-formed input
  too_long,             // more than 1 GiB, beyond what the case mapper takes
  case_mapping_failed,  // the case mapper reported an error
};

std::string_view to_string(UnicodeError error) noexcept;

// The first sequence of `text` (which is not empty). Well-formed UTF-8 as Unicode defines it:
// shortest forms only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF. An ill-formed
// sequence spans its maximal subpart: the lead byte with the continuation bytes that could still
// begin a well-formed sequence, or the one byte when none could (so "\xe2\x82" is one sequence,
// "\xed\xa0" two). This is the WHATWG decoder's rule, which the URL parser and the page's
// TextDecoder follow.
struct Utf8Sequence {
  char32_t code_point;  // U+FFFD for an ill-formed sequence
  std::size_t length;   // bytes it spans, at least 1
  bool well_formed;
};
Utf8Sequence decode_utf8(std::string_view text) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each ill-formed sequence (as decode_utf8 delimits them) replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Drops leading and trailing code points with the Unicode White_Space property (tab, LF, CR,
// space, U+0085, U+00A0, U+2003, U+3000, ...; not U+200B or U+FEFF). Trimming stops at the first
// ill-formed sequence from either end, which counts as non-space; the bytes in between are
// returned untouched. The result views the input.
std::string_view trim_white_space(std::string_view utf8) noexcept;

// UTF-8 to UTF-16 (the Windows API's wide strings). Ill-formed input is refused.
std::expected<std::u16string, UnicodeError> utf8_to_utf16(std::string_view utf8);

// UTF-16 to UTF-8. A lone surrogate is written as its three-byte form (U+D800 as "\xed\xa0\x80"),
// which is ill-formed UTF-8: text that was not valid Unicode stays invalid for is_valid_utf8, as
// ill-formed bytes from a POSIX system do, and is never silently repaired into something else.
std::string utf16_to_utf8(std::u16string_view utf16);

// Full Unicode lower-casing with the root locale: the same answer on every machine, with the
// final-sigma rule and expansions such as U+0130 -> "i\u0307". Ill-formed input is refused (not
// copied through), so callers never compare half-lowered strings.
std::expected<std::string, UnicodeError> to_lower(std::string_view utf8);

}  // namespace support
