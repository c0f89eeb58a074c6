// Text at the edge of the Win32 API: UTF-8 (the framework's own) to and from UTF-16 (the system's),
// and the system's description of an error code. Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace framework::win32 {

// UTF-16 of valid UTF-8 text; nothing for bytes that are not valid UTF-8 (or hold a NUL, which no
// Win32 string can carry).
std::optional<std::wstring> to_wide(std::string_view utf8);

// What becomes of a lone surrogate, which no UTF-8 text can hold.
enum class LoneSurrogate {
  replace,  // U+FFFD: for texts shown or passed on
  keep,     // its own three bytes (ED A0 80 to ED BF BF), which are not valid UTF-8: for texts
            // the framework checks and skips when they are not valid, as it does for the
            // arguments of a launch
};

// UTF-8 of UTF-16 text.
std::string to_utf8(std::wstring_view utf16, LoneSurrogate lone = LoneSurrogate::replace);

// The system's text for `error` (FormatMessageW), without the trailing line break.
std::string error_text(DWORD error);

// `what`, ": " and the text of GetLastError() as it is now.
std::string last_error_text(std::string_view what);

}  // namespace framework::win32
