// Text at the edge of the Windows API, for the Windows files alone: UTF-8, the program's own, to
// and from UTF-16, the system's, through support/unicode's codec, each call naming what becomes of
// text that is not well formed; and the system's text for an error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// What a conversion makes of text that is not well formed: ill-formed UTF-8, or UTF-16 with a lone
// surrogate.
enum class IllFormed {
  // Each ill-formed sequence (as decode_utf8 delimits them) or lone surrogate becomes U+FFFD: for
  // text that is shown, or that names something whether or not it was well formed.
  replace,
  // It stays ill-formed on the other side, so that a check there refuses it as one here would:
  // each byte of an ill-formed UTF-8 sequence becomes a lone surrogate (U+DC80 to U+DCFF), a lone
  // surrogate its own three bytes (ED A0 80 to ED BF BF; see utf16_to_utf8).
  keep,
};

// UTF-16 of UTF-8 text.
std::wstring wide_from_utf8(std::string_view utf8, IllFormed ill_formed);

// UTF-16 of UTF-8 text that must reach the system as it is: nothing for ill-formed UTF-8 or a NUL,
// which no Windows string can carry.
std::optional<std::wstring> wide_from_valid_utf8(std::string_view utf8);

// UTF-8 of UTF-16 text.
std::string utf8_from_wide(std::wstring_view wide, IllFormed ill_formed);

// The system's text for a Windows or Winsock error code (FormatMessageW), without the line break it
// ends with; "Windows error <code>" for a code the system has no text for.
std::string windows_error_text(unsigned long code);

// `what`, ": " and the system's text for GetLastError() as it is now; where the call failed without
// setting an error (it is 0), "no reason given" rather than the system's text for 0, "Success".
std::string last_error_text(std::string_view what);

}  // namespace support
