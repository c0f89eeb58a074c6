// The frame a window manager draws around a window's content (title bar, borders). GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace framework::gtk {

// In physical (X) pixels.
struct FrameExtents {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
};

// The frame the window manager gives the window, as it last said (it says so for a shown window
// and, when asked, for one not shown yet); nothing off X11 or before it has said.
std::optional<FrameExtents> read_frame_extents(GtkWidget* window);

// A window that is not shown yet has no frame until the window manager is asked for the one it
// will give it: without it a hidden window's outer size would be its inner size, and a window
// placed before it is shown would come out a title bar too tall. Realises the window and, where
// the manager takes such requests, asks and waits briefly for the answer without running the
// loop, so that nothing else happens meanwhile.
void request_frame_extents(GtkWidget* window);

}  // namespace framework::gtk
