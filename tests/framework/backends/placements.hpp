// Where the desktop tests of every backend put the main window, and where the hub then docks: one
// table, so that the backends are held to the same cases. The rows assume a 1920×1080 screen at
// scale 1, as the tests' X servers have it, the hub's content 560 pixels wide, and the main
// window's content no smaller than the program's minimum (800×600).
#pragma once

#include <cstdint>

#include "framework/window.hpp"

namespace framework::testing {

// Where the hub's frame goes: beside the main window's right edge where it fits, else beside its
// left edge, else inside the main window against its right edge.
enum class HubSide { right, left, inside };

struct MainPlacement {
  const char* name;
  PhysicalPosition position;  // of the frame
  PhysicalSize inner;         // the content's size
  HubSide hub;
};

inline constexpr MainPlacement kMainPlacements[] = {
    {"hub to the right", {40, 40}, {800, 600}, HubSide::right},
    {"partly left of the screen", {-30, 300}, {800, 600}, HubSide::right},
    {"hub to the left", {1000, 60}, {850, 620}, HubSide::left},
    {"hub inside", {100, 20}, {1500, 700}, HubSide::inside},
};

// The left edge of the hub's frame, `hub_width` wide, docked on `side` of a main window whose frame
// starts at `main_x` and is `main_width` wide.
inline std::int32_t docked_hub_x(HubSide side, std::int32_t main_x, std::int32_t main_width,
                                 std::int32_t hub_width, std::int32_t gap) {
  switch (side) {
    case HubSide::right:
      return main_x + main_width + gap;
    case HubSide::left:
      return main_x - hub_width - gap;
    case HubSide::inside:
      return main_x + main_width - hub_width - gap;
  }
  return main_x;
}

}  // namespace framework::testing
