// Environment variables on Windows, through the wide-character calls: the narrow ones would give
// the ANSI code page's bytes (an "ü" as 0xFC). Values are UTF-8; a lone surrogate in a value comes
// out as ill-formed UTF-8, so it fails validation as ill-formed bytes do on POSIX systems; the
// other way round, ill-formed bytes in a value set here become lone surrogates, never U+FFFD
// (IllFormed::keep both ways).
#include <windows.h>

#include <string_view>

#include "support/environment_native.hpp"
#include "support/text_win32.hpp"

namespace support::native {

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring key = wide_from_utf8(name, IllFormed::replace);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    // Too small: the length needed, the terminating NUL included.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return utf8_from_wide(value, IllFormed::keep);
  }
}

void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide_from_utf8(name, IllFormed::replace).c_str(),
                          wide_from_utf8(value, IllFormed::keep).c_str());
}

void unset_env(const std::string& name) {
  SetEnvironmentVariableW(wide_from_utf8(name, IllFormed::replace).c_str(), nullptr);
}

}  // namespace support::native
