// UTF-8 and UTF-16 conversions and error texts for the framework's Win32 code.
#include "framework/platform/win32/text.hpp"

#include "support/unicode.hpp"

namespace framework::win32 {

std::optional<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const auto utf16 = support::utf8_to_utf16(utf8);
  if (!utf16) return std::nullopt;
  return std::wstring(utf16->begin(), utf16->end());
}

std::string to_utf8(std::wstring_view utf16, LoneSurrogate lone) {
  std::string utf8 = support::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
  if (lone == LoneSurrogate::keep) return utf8;
  // A surrogate's three-byte form (ED A0..BF xx) stands only for a lone one: pairs are encoded
  // as four bytes. Each becomes U+FFFD.
  for (std::size_t at = utf8.find('\xed'); at != std::string::npos; at = utf8.find('\xed', at)) {
    if (at + 2 < utf8.size() && static_cast<unsigned char>(utf8[at + 1]) >= 0xa0) {
      utf8.replace(at, 3, "\xef\xbf\xbd");
    }
    at += 3;
  }
  return utf8;
}

std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  return to_utf8(text);
}

std::string last_error_text(std::string_view what) {
  const DWORD error = ::GetLastError();
  return std::string(what) + ": " + error_text(error);
}

}  // namespace framework::win32
