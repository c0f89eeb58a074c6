// The user's preferred interface languages on Windows, read apart from the backend so that the
// list's form can be checked on its own. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework::win32 {

// The language names of a list as GetUserPreferredUILanguages writes it (names ended by NUL, the
// list by one more), in order, as UTF-8 ("zh-TW"); empty names are skipped.
std::vector<std::string> language_names(std::wstring_view list);

// GetUserPreferredUILanguages(MUI_LANGUAGE_NAME) in that form; empty when the system has none.
std::vector<std::string> preferred_ui_languages();

}  // namespace framework::win32
