// Writing a Windows command line: each argument quoted so that the C runtime's splitting (and
// CommandLineToArgvW) gives it back unchanged. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework::win32 {

// One argument: left as it is when it is not empty and holds no blank or quote; otherwise in
// quotes, each quote escaped with a backslash, and the backslashes before a quote or before the
// closing quote doubled.
std::wstring quote_argument(std::wstring_view argument);

// The arguments quoted and joined by single blanks.
std::wstring join_command_line(const std::vector<std::wstring>& arguments);

}  // namespace framework::win32
