// UTF-8 decoding, validation, replacement and trimming done here; case mapping through ICU's C
// API (UTF-16 in between).
#include "support/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace support {
namespace {

bool is_continuation(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The last code point of `text`, or nothing when it ends with an ill-formed sequence.
std::optional<Utf8Sequence> decode_last(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  // A well-formed sequence has at most three continuation bytes after its lead.
  std::size_t start = text.size() - 1;
  const std::size_t earliest = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > earliest && is_continuation(text[start])) --start;
  const Utf8Sequence last = decode_utf8(text.substr(start));
  if (!last.well_formed || start + last.length != text.size()) return std::nullopt;
  return last;
}

bool is_white_space(char32_t code_point) noexcept {
  // ASCII's white space is TAB to CR, and SPACE.
  if (code_point < 0x80) return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20;
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

// Runs an ICU "fill this buffer" call, growing the buffer once if ICU asks for more room.
template <class Out, class Call>
std::expected<Out, UnicodeError> fill_buffer(std::size_t first_guess, Call call) {
  Out out;
  out.resize(first_guess);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::unexpected(UnicodeError::case_mapping_failed);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected(UnicodeError::case_mapping_failed);
}

}  // namespace

std::string_view to_string(UnicodeError error) noexcept {
  switch (error) {
    case UnicodeError::invalid_utf8:
      return "text is not valid UTF-8";
    case UnicodeError::too_long:
      return "text too long to case-map";
    case UnicodeError::case_mapping_failed:
      return "case mapping failed";
  }
  return "unknown Unicode error";
}

Utf8Sequence decode_utf8(std::string_view text) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  constexpr Utf8Sequence kIllFormedByte{U'\uFFFD', 1, false};
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range per lead byte is the Unicode table of well-formed byte sequences;
  // that range is what excludes overlongs, surrogates and values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kIllFormedByte;  // a continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The bytes so far are the maximal subpart when the sequence cannot go on from here.
    if (i == text.size()) return {U'\uFFFD', i, false};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) return {U'\uFFFD', i, false};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (byte & 0x3Fu);
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Sequence sequence = decode_utf8(text);
    if (!sequence.well_formed) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    const Utf8Sequence sequence = decode_utf8(text);
    if (sequence.well_formed) {
      out.append(text.substr(0, sequence.length));
    } else {
      out += "\uFFFD";
    }
    text.remove_prefix(sequence.length);
  }
  return out;
}

std::string_view trim_white_space(std::string_view utf8) noexcept {
  while (true) {
    if (utf8.empty()) break;
    const Utf8Sequence first = decode_utf8(utf8);
    if (!first.well_formed || !is_white_space(first.code_point)) break;
    utf8.remove_prefix(first.length);
  }
  while (true) {
    const auto last = decode_last(utf8);
    if (!last || !is_white_space(last->code_point)) break;
    utf8.remove_suffix(last->length);
  }
  return utf8;
}

std::expected<std::string, UnicodeError> to_lower(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::unexpected(UnicodeError::invalid_utf8);

  // ASCII lower-cases to ASCII byte by byte, and is by far the usual input.
  if (std::ranges::all_of(utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  // ICU counts in int32_t. Lower-casing at most grows UTF-8 by half (U+0130, two bytes, becomes
  // three), so a gigabyte of input keeps every intermediate length in range.
  constexpr std::size_t max_input = std::size_t{1} << 30;
  if (utf8.size() > max_input) return std::unexpected(UnicodeError::too_long);
  const auto source_length = static_cast<int32_t>(utf8.size());

  // UTF-16 never needs more code units than UTF-8 has bytes.
  auto utf16 =
      fill_buffer<std::u16string>(utf8.size(), [&](UChar* dest, int32_t cap, UErrorCode* status) {
        int32_t length = 0;
        u_strFromUTF8(dest, cap, &length, utf8.data(), source_length, status);
        return length;
      });
  if (!utf16) return std::unexpected(utf16.error());
  const auto utf16_length = static_cast<int32_t>(utf16->size());

  // "" is the root locale; a null locale would mean the process default, e.g. Turkish rules.
  auto lowered = fill_buffer<std::u16string>(
      utf16->size() + 16, [&](UChar* dest, int32_t cap, UErrorCode* status) {
        return u_strToLower(dest, cap, utf16->data(), utf16_length, "", status);
      });
  if (!lowered) return std::unexpected(lowered.error());
  const auto lowered_length = static_cast<int32_t>(lowered->size());

  return fill_buffer<std::string>(
      utf8.size() + utf8.size() / 2 + 16, [&](char* dest, int32_t cap, UErrorCode* status) {
        int32_t length = 0;
        u_strToUTF8(dest, cap, &length, lowered->data(), lowered_length, status);
        return length;
      });
}

std::expected<std::u16string, UnicodeError> utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Sequence sequence = decode_utf8(utf8);
    if (!sequence.well_formed) return std::unexpected(UnicodeError::invalid_utf8);
    const char32_t c = sequence.code_point;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    utf8.remove_prefix(sequence.length);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  auto put = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    // A lone surrogate falls through to the three-byte form, as the header says.
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace support
