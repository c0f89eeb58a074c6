// The operating system's random source, for identifiers and temporary names: getrandom(2) on
// Linux (os_random_posix.cpp), BCryptGenRandom on Windows (os_random_win32.cpp). Never a seeded
// or weak generator.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace support {

// Fills all of `out` (retrying interrupted and short reads), or answers why it cannot.
std::expected<void, std::error_code> fill_os_random(std::span<std::uint8_t> out);

}  // namespace support
