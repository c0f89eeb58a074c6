// The URL host parser: domains (UTS #46 through libidn2), IPv4 with its shorthand forms, IPv6,
// and the opaque hosts of non-special schemes, each with its serialisation.
#include "support/url_host.hpp"

#include <idn2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unicode.hpp"

namespace support::url_detail {
namespace {

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// U+0000, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |
constexpr EncodeSet forbidden_host_set = [] {
  EncodeSet set = with(EncodeSet{}, " #/:<>?@[\\]^|");
  for (std::size_t c : {0x00u, 0x09u, 0x0au, 0x0du}) set[c] = true;
  return set;
}();

// The forbidden host code points, C0 controls, % and DEL.
constexpr EncodeSet forbidden_domain_set = [] {
  EncodeSet set = with(forbidden_host_set, "%\x7f");
  for (std::size_t c = 0; c < 0x20; ++c) set[c] = true;
  return set;
}();

bool contains_any(std::string_view input, const EncodeSet& set) {
  return std::ranges::any_of(input, [&](char c) { return set[static_cast<unsigned char>(c)]; });
}

std::string percent_decode(std::string_view input) {
  if (input.find('%') == std::string_view::npos) return std::string(input);
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// ---- IPv4 ----------------------------------------------------------------------------------

// Parsing a part as an IPv4 number: decimal, "0x" hex or "0" octal. Values are capped just
// above 2^32 so that long inputs cannot overflow; anything that large fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t cap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min(value * radix + static_cast<unsigned>(digit), cap);
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The ends-in-a-number checker: decides whether a domain must be parsed as IPv4.
bool ends_in_a_number(std::string_view input) {
  if (input.ends_with('.')) {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::invalid_ipv4);
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::unexpected(UrlError::invalid_ipv4);
    numbers[i] = *number;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::invalid_ipv4);
  }
  // The last number fills the bytes the earlier parts left: 256^(5 - count).
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return std::unexpected(UrlError::invalid_ipv4);
  }
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input) {
  const auto failure = std::unexpected(UrlError::invalid_ipv6);
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return pointer >= input.size(); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return failure;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) return failure;
    if (at(pointer) == ':') {
      if (compress) return failure;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && hex_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.' && !eof()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return failure;
      pointer -= length;
      if (piece_index > 6) return failure;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure;
          }
        }
        if (eof() || !is_ascii_digit(at(pointer))) return failure;
        while (!eof() && is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return failure;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return failure;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure;
      break;
    }
    if (!eof() && at(pointer) == ':') {
      ++pointer;
      if (eof()) return failure;
    } else if (!eof()) {
      return failure;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure;
  }
  return address;
}

// Serialises in brackets, with the first longest run of two or more zero pieces as "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::size_t compress = address.size();
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > best_length) {
      compress = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char lower_hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (unsigned shift = 16; shift > 0;) {
      shift -= 4;
      const unsigned digit = (unsigned{address[i]} >> shift) & 0xfu;
      if (digit != 0 || started || shift == 0) {
        out += lower_hex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains -------------------------------------------------------------------------------

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool has_xn_label(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    if (starts_with_xn(domain.substr(start))) return true;
    const std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
  return false;
}

// UTS #46 label separators: "." and its ideographic, full-width and half-width forms.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  const std::string_view rest = s.substr(i);
  for (std::string_view dot : {"\u3002", "\uff0e", "\uff61"}) {
    if (rest.starts_with(dot)) return dot.size();
  }
  return 0;
}

// The code points of valid UTF-8.
std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  while (!utf8.empty()) {
    const Utf8Sequence sequence = decode_utf8(utf8);
    out.push_back(sequence.code_point);
    utf8.remove_prefix(sequence.length);
  }
  return out;
}

bool is_rtl(char32_t cp) {
  const auto direction = u_charDirection(static_cast<UChar32>(cp));
  return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
         direction == U_ARABIC_NUMBER;
}

// The six conditions of RFC 5893 section 2, which UTS #46 CheckBidi applies to every label of a
// domain that has right-to-left characters.
bool satisfies_bidi_rule(const std::vector<char32_t>& label) {
  if (label.empty()) return true;
  const auto direction = [](char32_t cp) { return u_charDirection(static_cast<UChar32>(cp)); };
  const auto first = direction(label.front());
  if (first != U_LEFT_TO_RIGHT && first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) {
    return false;
  }
  const bool rtl = first != U_LEFT_TO_RIGHT;
  bool european_number = false;
  bool arabic_number = false;
  std::optional<UCharDirection> last;  // the last one that is not NSM
  for (char32_t cp : label) {
    const auto d = direction(cp);
    european_number |= d == U_EUROPEAN_NUMBER;
    arabic_number |= d == U_ARABIC_NUMBER;
    const bool common = d == U_EUROPEAN_NUMBER || d == U_EUROPEAN_NUMBER_SEPARATOR ||
                        d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR ||
                        d == U_OTHER_NEUTRAL || d == U_BOUNDARY_NEUTRAL ||
                        d == U_DIR_NON_SPACING_MARK;
    const bool allowed =
        common || (rtl ? d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER
                       : d == U_LEFT_TO_RIGHT);
    if (!allowed) return false;
    if (d != U_DIR_NON_SPACING_MARK) last = d;
  }
  if (!last) return false;
  if (rtl) {
    return (*last == U_RIGHT_TO_LEFT || *last == U_RIGHT_TO_LEFT_ARABIC ||
            *last == U_EUROPEAN_NUMBER || *last == U_ARABIC_NUMBER) &&
           !(european_number && arabic_number);
  }
  return *last == U_LEFT_TO_RIGHT || *last == U_EUROPEAN_NUMBER;
}

bool has_deviation_character(std::string_view label) {
  // U+00DF ß, U+03C2 ς, U+200C ZWNJ, U+200D ZWJ, U+1E9E ẞ
  for (std::string_view deviation : {"\u00DF", "\u03C2", "\u200C", "\u200D", "\u1E9E"}) {
    if (label.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

int idn2_to_ascii(std::string_view label, int flags, std::string& out) {
  const std::string terminated(label);
  std::uint8_t* result = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(terminated.c_str()), &result, flags);
  if (rc == IDN2_OK && result != nullptr) out = reinterpret_cast<const char*>(result);
  idn2_free(result);
  return rc;
}

// libidn2 also holds labels to IDNA2008's code point table, which refuses symbols that UTS #46
// allows ("☃" is "xn--n3h"). Its transitional mode does not; for labels without deviation
// characters that mode maps as non-transitional would, so it is used here, and the checks it
// leaves out are made here: no leading combining mark, and the Bidi rule.
int to_ascii_without_idna2008_table(std::string_view label, bool bidi_domain, std::string& out) {
  std::string unicode(label);
  if (starts_with_xn(label)) {
    // An A-label: decode it; its U-label must then give back the same A-label.
    char* decoded = nullptr;
    const int rc = idn2_to_unicode_8z8z(unicode.c_str(), &decoded, 0);
    if (rc != IDN2_OK || decoded == nullptr) {
      idn2_free(decoded);
      return IDN2_DISALLOWED;
    }
    unicode = decoded;
    idn2_free(decoded);
    if (std::ranges::none_of(unicode, [](char c) { return c & 0x80; })) return IDN2_DISALLOWED;
  }
  if (has_deviation_character(unicode)) return IDN2_DISALLOWED;
  const auto points = code_points(unicode);
  if (points.empty()) return IDN2_DISALLOWED;
  const auto category = u_charType(static_cast<UChar32>(points.front()));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
      category == U_COMBINING_SPACING_MARK || (bidi_domain && !satisfies_bidi_rule(points))) {
    return IDN2_DISALLOWED;
  }
  const int rc = idn2_to_ascii(unicode, IDN2_TRANSITIONAL | IDN2_NFC_INPUT, out);
  if (rc == IDN2_OK && starts_with_xn(label)) {
    std::string lowered;
    for (char c : label) lowered += ascii_lower(c);
    if (out != lowered) return IDN2_DISALLOWED;
  }
  return rc;
}

// One label through UTS #46 ToASCII. All-ASCII labels that are not "xn--" labels are only
// lower-cased, as the standard allows: libidn2 would also apply the hyphen and length checks
// that the URL standard turns off (CheckHyphens=false, VerifyDnsLength=false).
std::expected<void, UrlError> label_to_ascii(std::string_view label, bool bidi_domain,
                                             std::string& out) {
  if (std::ranges::none_of(label, [](char c) { return c & 0x80; }) && !starts_with_xn(label)) {
    for (char c : label) out += ascii_lower(c);
    return {};
  }
  std::string ascii;
  // Non-transitional processing; libidn2 applies CheckBidi and CheckJoiners itself.
  int rc = idn2_to_ascii(label, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, ascii);
  if (rc == IDN2_DISALLOWED) rc = to_ascii_without_idna2008_table(label, bidi_domain, ascii);
  // libidn2 lets some code points that UTS #46 disallows (U+FFFD among them) through as they
  // are; a ToASCII result is always ASCII.
  if (rc != IDN2_OK || std::ranges::any_of(ascii, [](char c) { return c & 0x80; })) {
    return std::unexpected(UrlError::invalid_international_domain);
  }
  out += ascii;
  return {};
}

// The URL standard's domain to ASCII with beStrict = false.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // An ASCII forbidden domain code point passes UTS #46 unchanged, so the result would be
  // refused anyway; refusing it first also keeps NUL and friends away from libidn2.
  // (Bytes above 0x7F are parts of UTF-8 sequences here, not code points of the set.)
  for (char c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && forbidden_domain_set[byte]) {
      return std::unexpected(UrlError::invalid_domain_character);
    }
  }
  const bool ascii = std::ranges::none_of(domain, [](char c) { return c & 0x80; });
  if (ascii && !has_xn_label(domain)) {
    // The common case, where UTS #46 amounts to lower-casing.
    std::string result(domain);
    for (char& c : result) c = ascii_lower(c);
    if (result.empty()) return std::unexpected(UrlError::invalid_international_domain);
    return result;
  }
  const bool bidi_domain = !ascii && std::ranges::any_of(code_points(domain), is_rtl);
  std::string result;
  result.reserve(domain.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size();) {
    const std::size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
    if (separator == 0) {
      ++i;
      continue;
    }
    if (auto ok = label_to_ascii(domain.substr(start, i - start), bidi_domain, result); !ok) {
      return std::unexpected(ok.error());
    }
    if (i < domain.size()) result += '.';
    i += separator;
    start = i;
  }
  if (result.empty()) return std::unexpected(UrlError::invalid_international_domain);
  if (contains_any(result, forbidden_domain_set)) {
    return std::unexpected(UrlError::invalid_domain_character);
  }
  return result;
}

std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
  if (contains_any(input, forbidden_host_set)) {
    return std::unexpected(UrlError::invalid_domain_character);
  }
  std::string out;
  percent_encode(out, input, c0_control_set);
  return out;
}

}  // namespace

std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) {
      return std::unexpected(UrlError::invalid_ipv6);
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) domain = to_valid_utf8(domain);
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::unexpected(ipv4.error());
    return serialize_ipv4(*ipv4);
  }
  return ascii_domain;
}

}  // namespace support::url_detail
