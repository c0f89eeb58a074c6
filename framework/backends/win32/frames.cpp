// The frame decisions of frames.hpp, in whole physical pixels.
#include "framework/backends/win32/frames.hpp"

#include <algorithm>

namespace framework::win32 {

// An edge where the frame reaches past the window's rectangle counts as 0, so no inset is ever
// negative.
FrameInsets insets_between(const RECT& window, const RECT& frame) {
  return FrameInsets{.left = std::max<LONG>(frame.left - window.left, 0),
                     .top = std::max<LONG>(frame.top - window.top, 0),
                     .right = std::max<LONG>(window.right - frame.right, 0),
                     .bottom = std::max<LONG>(window.bottom - frame.bottom, 0)};
}

FrameInsets insets_of(const RECT& window, const FrameFacts& facts) {
  // Tested first, since the next line dereferences the reported frame; without one, even a shown
  // alike's insets go unused.
  if (!facts.reported) return {};
  if (facts.shown) return insets_between(window, *facts.reported);
  if (facts.alike) return *facts.alike;
  // A border of 8 with a visible line of 1 hides 7; a style without borders gives 0, not -1.
  const auto invisible = [&](LONG border) {
    return std::max<LONG>(border - facts.visible_border, 0);
  };
  return FrameInsets{.left = invisible(-facts.style_frame.left),
                     .top = facts.caption ? 0 : invisible(-facts.style_frame.top),
                     .right = invisible(facts.style_frame.right),
                     .bottom = invisible(facts.style_frame.bottom)};
}

RECT frame_of(const RECT& window, const FrameInsets& insets) {
  return RECT{window.left + insets.left, window.top + insets.top, window.right - insets.right,
              window.bottom - insets.bottom};
}

// Undoes frame_of for the top-left corner: with a left inset of 7, a frame wanted at x 100 puts
// the window at 93.
POINT window_corner_for(POINT frame_corner, const FrameInsets& insets) {
  return POINT{frame_corner.x - insets.left, frame_corner.y - insets.top};
}

POINT corner_within(const RECT& frame, const RECT& work_area) {
  const auto fit = [](LONG start, LONG length, LONG area_start, LONG area_end) {
    // The area's start is applied last, so it wins when the frame is too long: in 0 to 1920, a
    // length of 800 at 1500 moves to 1120, while a length of 2000 starts at 0, not -80.
    return std::max(std::min(start, area_end - length), area_start);
  };
  return POINT{fit(frame.left, frame.right - frame.left, work_area.left, work_area.right),
               fit(frame.top, frame.bottom - frame.top, work_area.top, work_area.bottom)};
}

}  // namespace framework::win32
