// Window frames on X11: the window manager's _NET_FRAME_EXTENTS, and asking for them before a
// window is shown. Xlib's macros stay in this file.
#include "framework/backends/gtk/frames.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace framework::gtk {
namespace {

// How long a new window waits for the window manager to tell its frame, at most.
constexpr int kFrameExtentsTries = 100;
constexpr gulong kFrameExtentsPauseMicroseconds = 2000;

// (GDK's checking macros are C casts; their functions serve instead.)
Display* x_display_of(GdkWindow* gdk) {
  if (gdk == nullptr || g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(gdk),
                                                   gdk_x11_window_get_type()) == FALSE) {
    return nullptr;
  }
  return gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
}

std::optional<FrameExtents> extents_of(GdkWindow* gdk) {
  Display* display = x_display_of(gdk);
  if (display == nullptr) return std::nullopt;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_FRAME_EXTENTS");
  const Atom cardinal = gdk_x11_get_xatom_by_name_for_display(gdk_display, "CARDINAL");
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_display);
  const int status = XGetWindowProperty(display, gdk_x11_window_get_xid(gdk), property, 0, 4, False,
                                        cardinal, &type, &format, &items, &remaining, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
  std::optional<FrameExtents> extents;
  if (!failed && status == Success && type == cardinal && format == 32 && items == 4 &&
      data != nullptr) {
    // Format 32 comes as longs; a frame of more than this is no frame a desktop draws.
    const auto* sides = reinterpret_cast<const unsigned long*>(data);
    const auto side = [&](int i) {
      return static_cast<std::uint32_t>(std::min<unsigned long>(sides[i], 10000));
    };
    extents = FrameExtents{side(0), side(1), side(2), side(3)};
  }
  if (data != nullptr) XFree(data);
  return extents;
}

}  // namespace

std::optional<FrameExtents> read_frame_extents(GtkWidget* window) {
  return extents_of(gtk_widget_get_window(window));
}

void request_frame_extents(GtkWidget* window) {
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  Display* display = x_display_of(gdk);
  if (display == nullptr) return;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  if (!gdk_x11_screen_supports_net_wm_hint(
          gdk_window_get_screen(gdk),
          gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return;
  }
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = gdk_x11_window_get_xid(gdk);
  request.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(display, XDefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  for (int i = 0; i < kFrameExtentsTries; ++i) {
    XSync(display, False);
    if (extents_of(gdk)) return;
    g_usleep(kFrameExtentsPauseMicroseconds);
  }
}

}  // namespace framework::gtk
