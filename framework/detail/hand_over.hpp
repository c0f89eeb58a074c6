// The limits of a single-instance hand-over, the same on every platform. Internal to framework/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framework::detail {

// Far above what a command line can hold (ARG_MAX on Linux, 32767 UTF-16 units on Windows), so a
// real launch always fits.
inline constexpr std::size_t kMaxHandOverBytes = 8 * 1024 * 1024;
inline constexpr std::uint32_t kMaxHandOverArgs = 1U << 16;

}  // namespace framework::detail
