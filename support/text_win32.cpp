// UTF-8 to and from the UTF-16 of the Windows API, on support/unicode's codec, and the system's
// error texts (support/text_win32.hpp).
#include "support/text_win32.hpp"

#include <windows.h>

#include "support/unicode.hpp"

namespace support {
namespace {

bool is_high_surrogate(char16_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Well-formed UTF-8 (checked by the caller) as a wide string.
void append_wide(std::wstring& wide, std::string_view valid_utf8) {
  // value() would throw on ill-formed input, so callers pass only runs that decode_utf8 has
  // accepted; an empty run appends nothing.
  const std::u16string utf16 = utf8_to_utf16(valid_utf8).value();
  wide.append(utf16.begin(), utf16.end());
}

}  // namespace

std::wstring wide_from_utf8(std::string_view utf8, IllFormed ill_formed) {
  std::wstring wide;
  // No input byte yields more than one UTF-16 unit in either mode, so this reservation is enough.
  wide.reserve(utf8.size());
  // Well-formed runs go through the codec whole; each ill-formed sequence is handled on its own.
  std::size_t run = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Sequence sequence = decode_utf8(utf8.substr(at));
    if (sequence.well_formed) {
      at += sequence.length;
      continue;
    }
    // Flush the well-formed text before this sequence first, to keep the order; the run is empty
    // when two ill-formed sequences are adjacent.
    append_wide(wide, utf8.substr(run, at - run));
    if (ill_formed == IllFormed::replace) {
      wide.push_back(L'\uFFFD');
    } else {
      for (std::size_t i = at; i < at + sequence.length; ++i) {
        // Byte E2 becomes U+DCE2. Without the unsigned cast, a signed char would sign-extend and
        // give FFE2 instead.
        wide.push_back(static_cast<wchar_t>(0xDC00 | static_cast<unsigned char>(utf8[i])));
      }
    }
    at += sequence.length;
    run = at;
  }
  append_wide(wide, utf8.substr(run));
  return wide;
}

std::optional<std::wstring> wide_from_valid_utf8(std::string_view utf8) {
  // NUL is well-formed UTF-8, so the codec would let it through.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const auto utf16 = utf8_to_utf16(utf8);
  if (!utf16) return std::nullopt;
  return std::wstring(utf16->begin(), utf16->end());
}

std::string utf8_from_wide(std::wstring_view wide, IllFormed ill_formed) {
  std::u16string utf16(wide.begin(), wide.end());
  if (ill_formed == IllFormed::replace) {
    for (std::size_t i = 0; i < utf16.size(); ++i) {
      // A pair is tested first and its low half skipped, or that half would look lone on the next
      // pass. D83D D83D DE00 becomes FFFD D83D DE00.
      if (is_high_surrogate(utf16[i]) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
        ++i;
      } else if (is_high_surrogate(utf16[i]) || is_low_surrogate(utf16[i])) {
        utf16[i] = u'\uFFFD';
      }
    }
  }
  return utf16_to_utf8(utf16);
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so it is copied before LocalFree. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return utf8_from_wide(text, IllFormed::replace);
}

std::string last_error_text(std::string_view what) {
  // Read before any string is built, since an allocation could overwrite the thread's error code.
  const DWORD error = GetLastError();
  return std::string(what) + ": " + (error == 0 ? "no reason given" : windows_error_text(error));
}

}  // namespace support
