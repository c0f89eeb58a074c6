// The random source on Linux: getrandom(2).
#include <sys/random.h>

#include <cerrno>

#include "support/os_random.hpp"

namespace support {

// Asks the kernel for the bytes still missing until the span is full; an empty span succeeds
// without a system call.
std::expected<void, std::error_code> fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // With flags 0 this blocks until the kernel's pool is initialised.
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // After 300 of 512 bytes, the next pass asks for 212.
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace support
