// The system's description of an error code, for the framework's Win32 code. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace framework::win32 {

// The system's text for `error` (FormatMessageW), without the trailing line break.
std::string error_text(DWORD error);

// `what`, ": " and the text of GetLastError() as it is now.
std::string last_error_text(std::string_view what);

}  // namespace framework::win32
