// The ICU functions the Unicode, JSON and URL code call, from the library loaded at the first
// call: ASCII text, by far the usual input, never needs it.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace support::detail {

struct IcuLibrary {
  decltype(&::u_charType) char_type;
  decltype(&::u_charDirection) char_direction;
  decltype(&::u_hasBinaryProperty) has_binary_property;
  decltype(&::u_isUWhiteSpace) is_white_space;
  decltype(&::u_strFromUTF8) utf16_from_utf8;
  decltype(&::u_strToLower) to_lower;
  decltype(&::u_strToUTF8) utf8_from_utf16;
};

// Loaded once for the process; without it the program cannot run and ends.
const IcuLibrary& icu();

}  // namespace support::detail
