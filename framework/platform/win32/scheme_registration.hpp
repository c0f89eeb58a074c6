// The registry entries that make this executable the current user's handler of a URL scheme, apart
// from the backend so that tests can read them back. Windows only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/error.hpp"

namespace framework::win32 {

// Where the current user's classes live, under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kClassesKey = L"Software\\Classes";

// The open command of a scheme's class: "\"<program>\" \"%1\"", the URL being the one argument.
// A path with a quote or a control character is refused.
std::expected<std::wstring, Error> open_command(const std::filesystem::path& program);

}  // namespace framework::win32
