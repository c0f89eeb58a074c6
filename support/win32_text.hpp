// Windows only: UTF-8 text to and from the wide (UTF-16) strings of the Windows API, through
// support/unicode's codec. Included by the *_win32.cpp files alone.
#pragma once

#include <string>
#include <string_view>

#include "support/unicode.hpp"

namespace support {

// Ill-formed UTF-8 becomes U+FFFD per ill-formed sequence, so the call made with it names
// something well-formed rather than failing or guessing.
inline std::wstring wide_from_utf8(std::string_view utf8) {
  const auto utf16 = utf8_to_utf16(to_valid_utf8(utf8));
  return utf16 ? std::wstring(utf16->begin(), utf16->end()) : std::wstring();
}

// A lone surrogate comes out as ill-formed UTF-8 (see utf16_to_utf8).
inline std::string utf8_from_wide(std::wstring_view wide) {
  const std::u16string utf16(wide.begin(), wide.end());
  return utf16_to_utf8(utf16);
}

}  // namespace support
