// Version-4 UUIDs from the operating system's random source.
#include "support/uuid.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/os_random.hpp"

namespace support {

namespace {

void fill_random(std::span<std::uint8_t> out) {
  if (fill_os_random(out)) return;
  // No random source at all: identifiers that might repeat are worse than stopping.
  std::fputs("brambleton: no operating-system random source available\n", stderr);
  std::abort();
}

constexpr std::string_view hex_digits = "0123456789abcdef";

}  // namespace

std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex_digits[bytes[i] >> 4]);
    out.push_back(hex_digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  return uuid_v4_from_bytes(bytes);
}

}  // namespace support
