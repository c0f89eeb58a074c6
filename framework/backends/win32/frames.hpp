// A window's frame on Win32: the part of its rectangle the user sees, where a window goes for its
// frame to land where asked (also before it is shown), and where a window that lies on no monitor
// comes out. The decisions alone, in physical pixels, so that they can be checked without a
// desktop window manager or a second monitor; window.cpp reads the system and applies them.
#pragma once

#include <windows.h>

#include <optional>

namespace framework::win32 {

// What a window's rectangle holds around the frame the user sees: the resize borders that
// Windows 10 and later keep invisible.
struct FrameInsets {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  friend bool operator==(const FrameInsets&, const FrameInsets&) = default;
};

// The insets between a window's rectangle and the frame inside it.
FrameInsets insets_between(const RECT& window, const RECT& frame);

// What is known of a window for its insets.
struct FrameFacts {
  // The frame the desktop window manager reports; nothing without one (Wine): the window's
  // rectangle is then all frame.
  std::optional<RECT> reported{};
  // The window has been on screen: the manager reports the frame it draws. Before that it reports
  // the window's whole rectangle.
  bool shown = false;
  // The insets of a shown window of the same style at the same scale, if there is one.
  std::optional<FrameInsets> alike{};
  // The borders and caption of the window's style at its scale: AdjustWindowRectExForDpi of an
  // empty client area (left and top negative).
  RECT style_frame{};
  // The border line the user sees on each side, at the window's scale.
  LONG visible_border = 0;
  // A caption's top edge is drawn: nothing is invisible above it.
  bool caption = false;
};

// The insets of a window: as the manager reports them once the window has been shown; before
// that a shown alike's, else the style's borders less the visible line (none at a caption's top).
FrameInsets insets_of(const RECT& window, const FrameFacts& facts);

// The frame the user sees of a window's rectangle.
RECT frame_of(const RECT& window, const FrameInsets& insets);

// Where the window's rectangle goes for its frame's top-left corner to be at `frame_corner`.
POINT window_corner_for(POINT frame_corner, const FrameInsets& insets);

// Where a frame comes out in `work_area` (of the monitor nearest to it): as near its place as it
// fits, its top-left corner in the area when it is larger than the area.
POINT corner_within(const RECT& frame, const RECT& work_area);

}  // namespace framework::win32
