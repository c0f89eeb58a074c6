// Base64 with the standard RFC 4648 alphabet (A-Z a-z 0-9 + /) and "=" padding.
//
//   base64_encode(bytes)   always padded to a multiple of four characters.
//   base64_decode(text)    strict and canonical: the only text accepted for some bytes is exactly
//                          what base64_encode gives for them. Refused: a length that is not a
//                          multiple of four, any other character (whitespace included), padding
//                          anywhere but at the end or more than two "=", and non-zero spare bits
//                          in the last quantum ("QQ==" is accepted, "QR==" is not).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class Base64Error {
  bad_length,          // not a multiple of four characters
  invalid_character,   // outside the alphabet and not "="
  bad_padding,         // "=" not at the end, or more than two of them
  nonzero_spare_bits,  // the bits past the last byte are not all zero
};

// Short English text for an error, e.g. "length not a multiple of four".
std::string_view to_text(Base64Error error);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace support
