// The GTK backend's monitors, from GDK, in physical pixels: the window's own, the primary one and
// all of them.
#include <string>
#include <vector>

#include "framework/backends/gtk/backend.hpp"

namespace framework::gtk {
namespace {

// Answers a window's questions about monitors by picking a GdkMonitor and turning it into a
// Monitor record. The three queries run inside with_window, which hands them the window's record,
// and differ only in how they pick the monitor. GDK gives rectangles in application pixels, so
// they are multiplied by the monitor's own integer scale: at scale 2, a width of 1920 becomes
// 3840. A monitor without a model name is named by its index.
Monitor monitor_of(GdkMonitor* monitor, int index) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{
      .name = model != nullptr && *model != '\0' ? model : "monitor-" + std::to_string(index),
      .position = {scaled(geometry.x, scale), scaled(geometry.y, scale)},
      .size = {scaled_size(geometry.width, scale), scaled_size(geometry.height, scale)},
      .work_area_position = {scaled(work_area.x, scale), scaled(work_area.y, scale)},
      .work_area_size = {scaled_size(work_area.width, scale), scaled_size(work_area.height, scale)},
      .scale_factor = static_cast<double>(scale)};
}

// The monitor's record, named by its place among the display's monitors.
std::optional<Monitor> monitor_record(GdkDisplay* display, GdkMonitor* monitor) {
  // Finding no monitor is a successful but empty answer, not an Error.
  if (monitor == nullptr) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    // A GdkMonitor doesn't tell its index, so it is searched for; the second monitor without a
    // model becomes "monitor-1", the same name available_monitors gives it.
    if (gdk_display_get_monitor(display, i) == monitor) return monitor_of(monitor, i);
  }
  return monitor_of(monitor, 0);
}

}  // namespace

std::expected<std::optional<Monitor>, Error> GtkBackend::current_monitor(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    GdkDisplay* display = gtk_widget_get_display(record.window);
    GdkMonitor* monitor = nullptr;
    GdkWindow* gdk = gtk_widget_get_window(record.window);
    // A GdkWindow alone doesn't prove the window is on screen: request_frame_extents realises
    // windows before they are shown.
    if (gdk != nullptr && gtk_widget_get_mapped(record.window)) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      // Not shown yet: where it was asked to go.
      int x = 0;
      int y = 0;
      gtk_window_get_position(as<GtkWindow>(record.window), &x, &y);
      // The position and the lookup both use application pixels, so nothing is scaled here. A
      // point outside every monitor yields a nearby one.
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return monitor_record(display, monitor);
  });
}

std::expected<std::optional<Monitor>, Error> GtkBackend::primary_monitor(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    GdkDisplay* display = gtk_widget_get_display(record.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a designated primary output: the first monitor stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    return monitor_record(display, monitor);
  });
}

std::expected<std::vector<Monitor>, Error> GtkBackend::available_monitors(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    GdkDisplay* display = gtk_widget_get_display(record.window);
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        out.push_back(monitor_of(monitor, i));
      }
    }
    return out;
  });
}

}  // namespace framework::gtk
