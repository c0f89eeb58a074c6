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

// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

// The system's text for `error` (FormatMessageW), without the trailing line break.
std::string error_text(DWORD error);

// `what`, ": " and the text of GetLastError() as it is now.
std::string last_error_text(std::string_view what);

}  // namespace framework::win32
