// Random (version 4) UUIDs in the RFC 4122 text form: 36 lower-case characters, 8-4-4-4-12.
//
//   new_uuid_v4()           16 bytes from the operating system's random source (never a
//                           seeded or weak generator), version and variant bits set.
//   uuid_v4_from_bytes(b)   the same layout applied to given bytes (for tests and replays).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

std::string new_uuid_v4();

std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes);

}  // namespace support
