// Environment variables on Windows, through the wide-character calls: the narrow ones would give
// the ANSI code page's bytes (an "ü" as 0xFC). Values are UTF-8; a lone surrogate in a value comes
// out as ill-formed UTF-8, so it fails validation as ill-formed bytes do on POSIX systems; the
// other way round, ill-formed bytes in a value set here become lone surrogates, never U+FFFD.

// Windows headers need windows.h (winsock2.h before it) first.
// clang-format off
#include <windows.h>
// clang-format on

#include <string_view>

#include "support/environment_native.hpp"
#include "support/unicode.hpp"
#include "support/win32_text.hpp"

namespace support::native {
namespace {

// The value for the wide calls, keeping ill-formed bytes ill-formed: each byte of an ill-formed
// sequence (0x80..0xFF) becomes the lone surrogate U+DC80..U+DCFF, which get_env reads back as
// ill-formed UTF-8, so a reader refuses the value as it would on POSIX systems instead of seeing
// it repaired into text that was never set.
std::wstring wide_keeping_ill_formed(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Sequence sequence = decode_utf8(utf8);
    if (!sequence.well_formed) {
      for (std::size_t i = 0; i < sequence.length; ++i) {
        wide.push_back(static_cast<wchar_t>(0xDC00 | static_cast<unsigned char>(utf8[i])));
      }
    } else if (sequence.code_point < 0x10000) {
      wide.push_back(static_cast<wchar_t>(sequence.code_point));
    } else {
      const char32_t offset = sequence.code_point - 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
    }
    utf8.remove_prefix(sequence.length);
  }
  return wide;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring key = wide_from_utf8(name);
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
    return utf8_from_wide(value);
  }
}

void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide_from_utf8(name).c_str(), wide_keeping_ill_formed(value).c_str());
}

void unset_env(const std::string& name) {
  SetEnvironmentVariableW(wide_from_utf8(name).c_str(), nullptr);
}

}  // namespace support::native
