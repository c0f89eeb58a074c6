// Whole-pixel conversions: casting a double outside the target's range is undefined, so every
// value is held inside the range before the cast.
#include "companion/pixels.hpp"

#include <cmath>
#include <limits>

namespace companion {
namespace {

template <class Integer>
Integer saturate(double whole) {
  if (std::isnan(whole)) return 0;
  constexpr auto low = static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr auto high = static_cast<double>(std::numeric_limits<Integer>::max());
  if (whole <= low) return std::numeric_limits<Integer>::min();
  if (whole >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(whole);
}

}  // namespace

std::uint32_t truncate_to_size(double pixels) {
  return saturate<std::uint32_t>(std::trunc(pixels));
}

std::uint32_t round_to_size(double pixels) {
  return saturate<std::uint32_t>(std::round(pixels));
}

std::int32_t round_to_position(double pixels) {
  return saturate<std::int32_t>(std::round(pixels));
}

}  // namespace companion
