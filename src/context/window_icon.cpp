// Pixels of the default window icon.
#include "context/window_icon.hpp"

namespace context {
namespace {

constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> rgba{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const auto at = static_cast<std::size_t>((y * 16 + x) * 4);
      const bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      // A "B"-like mark: a stem and two bowls in dark lines.
      const bool stem = x == 4 && y >= 3 && y <= 12;
      const bool bars = (y == 3 || y == 7 || y == 12) && x >= 4 && x <= 10;
      const bool bowls = (x == 11 && ((y >= 4 && y <= 6) || (y >= 8 && y <= 11)));
      const std::uint8_t shade = (stem || bars || bowls) ? 0x22 : 0xFF;
      rgba[at] = rgba[at + 1] = rgba[at + 2] = shade;
      rgba[at + 3] = corner ? 0x00 : 0xFF;
    }
  }
  return rgba;
}

constexpr auto kIcon = make_icon();

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() {
  return kIcon;
}

}  // namespace context
