// The user's preferred interface languages on Windows: GetUserPreferredUILanguages in language-name
// form, most preferred first, as the backend's default answer.
#include "framework/platform/win32/languages.hpp"

#include <windows.h>

#include "framework/detail/backend.hpp"
#include "support/text_win32.hpp"

namespace framework {
namespace win32 {

std::vector<std::string> language_names(std::wstring_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t end = list.find(L'\0');
    const std::wstring_view name = list.substr(0, end);
    if (name.empty()) break;  // the list's own end
    names.push_back(support::utf8_from_wide(name, support::IllFormed::replace));
    if (end == std::wstring_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return names;
}

std::vector<std::string> preferred_ui_languages() {
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
    return {};
  }
  std::wstring list(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &size)) return {};
  list.resize(std::min<std::size_t>(size, list.size()));
  return language_names(list);
}

}  // namespace win32

namespace detail {

std::vector<std::string> Backend::preferred_languages() {
  return win32::preferred_ui_languages();
}

}  // namespace detail
}  // namespace framework
