// The Win32 backend's frame decisions as tables: the invisible borders of a window, shown or not
// shown yet, and where a window placed while hidden comes out once the window manager draws its
// frame; and where a frame that lies on no monitor is brought. Wine has no desktop window manager
// and one monitor, so the desktop tests cannot show these.
#include "framework/backends/win32/frames.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

namespace framework::win32 {
namespace {

// Windows 10's frame around a resizable captioned window at 100 % and at 150 %: the style's
// borders (AdjustWindowRectExForDpi of an empty client area) and what the manager then draws.
constexpr RECT kStyleAt96{-8, -31, 8, 8};
constexpr RECT kStyleAt144{-11, -45, 11, 11};
constexpr FrameInsets kDrawnAt96{.left = 7, .top = 0, .right = 7, .bottom = 7};

TEST(Frames, InsetsAreTheDrawnBordersAlsoBeforeTheWindowIsShown) {
  const RECT window{100, 100, 916, 739};
  const RECT drawn{107, 100, 909, 732};
  struct Case {
    const char* name;
    FrameFacts facts;
    FrameInsets insets;
  };
  const Case cases[] = {
      {"no window manager: the rectangle is the frame", {.reported = std::nullopt}, {}},
      {"shown: as reported", {.reported = drawn, .shown = true}, kDrawnAt96},
      {"not shown, a shown window alike",
       {.reported = window,
        .alike = FrameInsets{.left = 6, .top = 0, .right = 6, .bottom = 6},
        .style_frame = kStyleAt96,
        .visible_border = 1,
        .caption = true},
       {.left = 6, .top = 0, .right = 6, .bottom = 6}},
      {"not shown, none alike: the style's borders less the visible line",
       {.reported = window, .style_frame = kStyleAt96, .visible_border = 1, .caption = true},
       kDrawnAt96},
      {"the same at 150 %",
       {.reported = window, .style_frame = kStyleAt144, .visible_border = 1, .caption = true},
       {.left = 10, .top = 0, .right = 10, .bottom = 10}},
      {"no caption: the top border is invisible too",
       {.reported = window, .style_frame = {-8, -8, 8, 8}, .visible_border = 1},
       {.left = 7, .top = 7, .right = 7, .bottom = 7}},
      {"undecorated: no borders", {.reported = window, .style_frame = {}, .visible_border = 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(insets_of(window, c.facts), c.insets);
  }
}

// A window placed while hidden, then shown: its frame is where it was put. Measured with the
// whole rectangle as frame before the window is shown (the manager's report then), the hub
// would dock 7 pixels further from the main window and 7 pixels shorter than asked.
TEST(Frames, AWindowPlacedWhileHiddenKeepsItsFrameWhenShown) {
  const FrameInsets whole_rectangle{};
  struct Case {
    const char* name;
    FrameInsets hidden;  // what the backend takes before the window is shown
    POINT shown_corner;  // where the drawn frame then is
    LONG shown_height;
  };
  const POINT asked{1112, 50};
  const LONG asked_height = 900;
  const Case cases[] = {
      {"insets from the style", kDrawnAt96, asked, asked_height},
      {"the whole rectangle as frame", whole_rectangle, {1119, 50}, 893},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer height asked for is the frame's; the rectangle adds the hidden insets around it.
    const POINT corner = window_corner_for(asked, c.hidden);
    const RECT rectangle{corner.x, corner.y, corner.x + 576 + c.hidden.left + c.hidden.right,
                         corner.y + asked_height + c.hidden.top + c.hidden.bottom};
    const RECT drawn = frame_of(rectangle, kDrawnAt96);
    EXPECT_EQ(drawn.left, c.shown_corner.x);
    EXPECT_EQ(drawn.top, c.shown_corner.y);
    EXPECT_EQ(drawn.bottom - drawn.top, c.shown_height);
    EXPECT_EQ(insets_between(rectangle, drawn), kDrawnAt96);
  }
}

TEST(Frames, AFrameOnNoMonitorComesIntoTheNearestWorkArea) {
  const RECT area{0, 0, 1920, 1040};
  struct Case {
    const char* name;
    RECT frame;
    POINT corner;
  };
  const Case cases[] = {
      {"above and left of it", {-2000, -1500, -1200, -900}, {0, 0}},
      {"right of it (a monitor unplugged)", {2500, 100, 3300, 700}, {1120, 100}},
      {"below and right of it", {1800, 1200, 2600, 1800}, {1120, 440}},
      {"larger than it", {-50, 3000, 2050, 4200}, {0, 0}},
      {"inside it already", {100, 100, 900, 700}, {100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const POINT corner = corner_within(c.frame, area);
    EXPECT_EQ(corner.x, c.corner.x);
    EXPECT_EQ(corner.y, c.corner.y);
  }
  // On a monitor left of and above the primary one.
  const POINT corner = corner_within(RECT{-5000, -5000, -4200, -4400}, RECT{-1920, -1080, 0, -40});
  EXPECT_EQ(corner.x, -1920);
  EXPECT_EQ(corner.y, -1080);
}

}  // namespace
}  // namespace framework::win32
