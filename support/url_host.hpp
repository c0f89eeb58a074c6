// Internals shared by the URL parser (url.cpp) and its host parser (url_host.cpp):
// percent-encode sets and the host parser. Not part of the public interface.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace support::url_detail {

// A percent-encode set: true for each byte that must be written as %XX.
using EncodeSet = std::array<bool, 256>;

constexpr EncodeSet with(EncodeSet set, std::string_view bytes) {
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr EncodeSet c0_control_set = [] {
  EncodeSet set{};
  for (std::size_t i = 0; i < set.size(); ++i) set[i] = i < 0x20 || i > 0x7e;
  return set;
}();
constexpr EncodeSet fragment_set = with(c0_control_set, " \"<>`");
constexpr EncodeSet query_set = with(c0_control_set, " \"#<>");
constexpr EncodeSet special_query_set = with(query_set, "'");
constexpr EncodeSet path_set = with(query_set, "?^`{}");
constexpr EncodeSet userinfo_set = with(path_set, "/:;=@[\\]|");
constexpr EncodeSet component_set = with(userinfo_set, "$%&+,");
constexpr EncodeSet form_urlencoded_set = with(component_set, "!'()~");

inline constexpr char upper_hex[] = "0123456789ABCDEF";

inline void percent_encode_byte(std::string& out, unsigned char byte) {
  out += '%';
  out += upper_hex[byte >> 4];
  out += upper_hex[byte & 0xf];
}

// Appends `input` to `out`, percent-encoding the bytes in `set`. Bytes of multi-byte UTF-8
// sequences are all above 0x7E, which every set contains, so byte-wise encoding is exact.
inline void percent_encode(std::string& out, std::string_view input, const EncodeSet& set) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (!set[byte]) continue;
    out.append(input.substr(run, i - run));
    percent_encode_byte(out, byte);
    run = i + 1;
  }
  out.append(input.substr(run));
}

// The host parser: returns the serialised host. `is_opaque` is true for non-special schemes.
std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace support::url_detail
