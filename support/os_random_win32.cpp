// The random source on Windows: BCryptGenRandom with the system's preferred generator.
#include "support/os_random.hpp"

// windows.h first: the headers after it need it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>

namespace support {

std::expected<void, std::error_code> fill_os_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const auto chunk =
        static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace support
