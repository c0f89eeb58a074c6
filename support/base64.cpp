// Strict Base64 encoding and decoding with the RFC 4648 standard alphabet.
#include "support/base64.hpp"

#include <array>
#include <cstddef>

namespace support {

namespace {

// Converts between bytes and Base64 text, with one alphabet serving both directions. Encoding
// indexes it with six-bit values, and decoding uses a reverse table built from it at compile time.
// Decoding checks length, padding and characters before it allocates the output, then checks the
// spare bits of the last group. The tables are constant, so calls do not affect each other.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Real values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t not_in_alphabet = 0xFF;

// Maps 'A' to 0 and '/' to 63. "=" keeps the marker, so the decoder must take padding off before
// it looks characters up.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(not_in_alphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> decode_table = make_decode_table();

std::uint8_t sextet(char c) {
  // char may be signed; without the cast a byte of 0x80 or above could become a negative index.
  return decode_table[static_cast<unsigned char>(c)];
}

}  // namespace

std::string_view to_text(Base64Error error) {
  switch (error) {
    case Base64Error::bad_length:
      return "length not a multiple of four";
    case Base64Error::invalid_character:
      return "character outside the Base64 alphabet";
    case Base64Error::bad_padding:
      return "misplaced padding";
    case Base64Error::nonzero_spare_bits:
      return "non-zero bits after the last byte";
  }
  return "unknown Base64 error";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    out.push_back(alphabet[group & 0x3F]);
  }
  // One or two bytes may remain. The single byte 0x41 gives the group 0x410000, so both leading
  // values are 16 and the text is "QQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(Base64Error::bad_length);
  if (text.empty()) return std::vector<std::uint8_t>{};

  // Padding may only be the last one or two characters of the text.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Also refuses text made of "=" alone, such as "====", so the body has at least two characters
  // from here on.
  if (padding > 2) return std::unexpected(Base64Error::bad_padding);
  const std::string_view body = text.substr(0, text.size() - padding);
  for (const char c : body) {
    if (sextet(c) == not_in_alphabet) {
      // An "=" still in the body, as in "A=AA", is reported as misplaced padding, not as a foreign
      // character.
      return std::unexpected(c == '=' ? Base64Error::bad_padding : Base64Error::invalid_character);
    }
  }

  // Validated in full first, so the output is sized once and only built for good input.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - padding);
  std::size_t written = 0;
  std::size_t i = 0;
  // With padding, the body's last two or three characters stay unread here, and i points at them
  // afterwards.
  for (; i + 4 <= body.size(); i += 4) {
    const std::uint32_t group =
        (std::uint32_t{sextet(body[i])} << 18) | (std::uint32_t{sextet(body[i + 1])} << 12) |
        (std::uint32_t{sextet(body[i + 2])} << 6) | std::uint32_t{sextet(body[i + 3])};
    out[written++] = static_cast<std::uint8_t>(group >> 16);
    out[written++] = static_cast<std::uint8_t>(group >> 8);
    out[written++] = static_cast<std::uint8_t>(group);
  }
  if (padding > 0) {
    // Two characters carry one byte and four spare bits; three carry two bytes and two.
    std::uint32_t group =
        (std::uint32_t{sextet(body[i])} << 18) | (std::uint32_t{sextet(body[i + 1])} << 12);
    if (padding == 1) group |= std::uint32_t{sextet(body[i + 2])} << 6;
    // The mask covers the bits below the last whole byte. "QR==" gives the group 0x411000, whose
    // low 16 bits are 0x1000, so it is refused.
    const std::uint32_t spare = padding == 2 ? group & 0xFFFF : group & 0xFF;
    if (spare != 0) return std::unexpected(Base64Error::nonzero_spare_bits);
    out[written++] = static_cast<std::uint8_t>(group >> 16);
    if (padding == 1) out[written++] = static_cast<std::uint8_t>(group >> 8);
  }
  return out;
}

}  // namespace support
