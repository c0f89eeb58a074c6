// The default window icon: 16 x 16 RGBA, a dark-lined mark on a white tile with transparent
// corners. Computed at compile time into static storage, so it is referenced, never copied.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace context {

inline constexpr std::uint32_t kWindowIconSize = 16;

std::span<const std::uint8_t> window_icon_rgba();

}  // namespace context
