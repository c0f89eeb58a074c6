// Whole-pixel conversions of the companion windows' geometry. Window positions and sizes are read
// and set in physical pixels; the window builder takes logical sizes (physical ÷ scale factor).
// Sizes become whole pixels by truncation, positions by rounding half away from zero; both hold
// values outside their type's range at its bounds, and a NaN becomes 0.
#pragma once

#include <cstdint>

#include "framework/window.hpp"

namespace companion {

// Toward zero, held to 0 … 4294967295.
std::uint32_t truncate_to_size(double pixels);
// Half away from zero, held to 0 … 4294967295 (the preview's height from its template).
std::uint32_t round_to_size(double pixels);
// Half away from zero, held to -2147483648 … 2147483647.
std::int32_t round_to_position(double pixels);

inline double to_logical(double physical, double scale_factor) {
  return physical / scale_factor;
}

// A rectangle of physical pixels in floating point, for the placement arithmetic.
struct Rect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

inline Rect to_rect(framework::PhysicalPosition position, framework::PhysicalSize size) {
  return {static_cast<double>(position.x), static_cast<double>(position.y),
          static_cast<double>(size.width), static_cast<double>(size.height)};
}

}  // namespace companion
