// The GTK backend's windows: a GtkWindow per label holding its webview, the window actions and
// geometry in physical pixels, and the window's events reported to the core.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "framework/backends/gtk/backend.hpp"
#include "framework/backends/gtk/frames.hpp"

namespace framework::gtk {

using detail::WindowAction;
using detail::WindowFlag;

namespace {

// If the extents cannot be read, all four sides count as 0, so the outer size then equals the
// inner one.
FrameExtents frame_extents_of(const WindowRecord& record) {
  return read_frame_extents(record.window).value_or(FrameExtents{});
}

// Adds in 64 bits and stops at the 32-bit maximum instead of wrapping: 4294967290 + 4 + 4 gives
// 4294967295, not 2.
std::uint32_t plus(std::uint32_t size, std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{size} + a + b, 0xFFFFFFFFU));
}

// GTK reports the content size in its own units, without the window manager's frame; the window's
// scale factor turns it into physical pixels, so 800 x 600 at scale 2 is 1600 x 1200.
PhysicalSize inner_size_of(const WindowRecord& record) {
  const int scale = gtk_widget_get_scale_factor(record.window);
  int width = 0;
  int height = 0;
  gtk_window_get_size(as<GtkWindow>(record.window), &width, &height);
  return PhysicalSize{scaled_size(width, scale), scaled_size(height, scale)};
}

}  // namespace

std::expected<void, Error> GtkBackend::create_window(
    const WebviewWindowBuilder::Blueprint& blueprint, const support::Url& url) {
  const WindowConfig& config = blueprint.config;
  // Checked before anything is made, so a duplicate label leaves the existing window untouched and
  // creates no new widgets.
  if (windows_.contains(config.label)) {
    return std::unexpected(Error{"a window with label `" + config.label + "` already exists"});
  }
  // May be null: the webview then gets no component scripts and the window no default icon, but
  // both are still made.
  auto core = this->core();
  if (!ensure_context()) return std::unexpected(Error{"the web engine cannot start"});

  // On the heap because its address is the data of every signal handler connected below; moving
  // the pointer into windows_ later does not change that address.
  auto record = std::make_unique<WindowRecord>(this, config.label, url);
  record->approved = url.href();  // the first document is the program's own choice
  // The webview comes first, since make_window puts record.view into the window.
  make_webview(*record, blueprint, core.get());
  make_window(*record, config, core.get());

  WindowRecord* raw = record.get();
  windows_.emplace(config.label, std::move(record));
  if (config.decorations) request_frame_extents(raw->window);
  // The view is shown even in a window that starts hidden. WindowAction::show later shows only the
  // window itself, and a child left hidden would stay so.
  gtk_widget_show(as<GtkWidget>(raw->view));
  if (config.visible) gtk_widget_show(raw->window);
  // Loading starts last, when the record can be found by its label: page_call and answer look it
  // up with find, and would drop a page's calls for a window not yet registered. The approval set
  // above lets allow pass this URL once without asking the navigation handler.
  webkit_web_view_load_uri(raw->view, url.href().c_str());
  return {};
}

void GtkBackend::make_window(WindowRecord& record, const WindowConfig& config,
                             const detail::Core* core) {
  record.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = as<GtkWindow>(record.window);
  gtk_window_set_title(window, config.title.c_str());
  // The configured sizes and positions are already in GTK's units, hence the scale of 1 here and
  // below; set_size and set_position take physical pixels and use the real scale.
  gtk_window_set_default_size(window, unscaled(config.width, 1), unscaled(config.height, 1));
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  // One bound is enough. The missing one becomes 0, which asks for no minimum in that direction: a
  // min_width of 400 alone gives 400 x 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = unscaled(config.min_width.value_or(0), 1);
    hints.min_height = unscaled(config.min_height.value_or(0), 1);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A position needs both coordinates and wins over centring; with only x given, x is ignored and
  // config.center decides.
  if (config.x && config.y) {
    gtk_window_move(window, unscaled(*config.x, 1), unscaled(*config.y, 1));
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (config.maximized) gtk_window_maximize(window);
  gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
  if (core != nullptr && core->context().default_window_icon) {
    // GTK takes its own reference to the icon, so the one held here is released. A null result
    // leaves the window without this icon.
    if (GdkPixbuf* icon = pixbuf_of(*core->context().default_window_icon)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
  }
  // The window now owns the view, and destroying the window destroys the view with it.
  gtk_container_add(as<GtkContainer>(record.window), as<GtkWidget>(record.view));

  // These handlers hold the record's bare address, so the record must outlive them; forget
  // disconnects them before on_destroy releases it.
  connect(record.window, "delete-event", &on_delete, &record);
  connect(record.window, "destroy", &on_destroy, &record);
  connect(record.window, "configure-event", &on_configure, &record);
  connect(record.window, "window-state-event", &on_window_state, &record);
  connect(record.window, "focus-in-event", &on_focus_in, &record);
  connect(record.window, "focus-out-event", &on_focus_out, &record);
}

void GtkBackend::destroy_window(std::string_view label) {
  // GTK emits "destroy" during this call, and on_destroy then removes and frees the record, so the
  // pointer must not be used afterwards. An unknown label does nothing.
  if (WindowRecord* record = find(label)) gtk_widget_destroy(record->window);
}

// --- Actions and state ---------------------------------------------------------------------------

std::expected<void, Error> GtkBackend::act(std::string_view label, WindowAction action) {
  // Success means only that the request was made: the window manager carries out minimizing,
  // maximizing and focusing later, or may decline.
  return with_window(label, [&](WindowRecord& record) {
    GtkWindow* window = as<GtkWindow>(record.window);
    switch (action) {
      case WindowAction::show:
        gtk_widget_show(record.window);
        break;
      case WindowAction::hide:
        gtk_widget_hide(record.window);
        break;
      case WindowAction::set_focus:
        gtk_window_present(window);
        break;
      case WindowAction::unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowAction::minimize:
        gtk_window_iconify(window);
        break;
      case WindowAction::maximize:
        gtk_window_maximize(window);
        break;
      case WindowAction::unmaximize:
        gtk_window_unmaximize(window);
        break;
      case WindowAction::start_dragging:
        start_dragging(record);
        break;
      case WindowAction::close:
        // Takes the same path as the user's close button in on_delete: the core is asked and
        // nothing is destroyed here.
        if (auto core = this->core()) core->request_close(record.label);
        break;
      case WindowAction::destroy:
        // Does not ask the core first. The record is freed inside this call through on_destroy, so
        // nothing after it may touch the record.
        gtk_widget_destroy(record.window);
        break;
    }
  });
}

std::expected<bool, Error> GtkBackend::flag(std::string_view label, WindowFlag which) {
  return with_window(label, [which](WindowRecord& record) {
    switch (which) {
      case WindowFlag::visible:
        // Tells whether the window was shown, not whether it can be seen: a minimized window still
        // counts as visible.
        return gtk_widget_get_visible(record.window) != FALSE;
      case WindowFlag::minimized:
        // Kept up to date by on_window_state, because GtkWindow has no query for it.
        return record.minimized;
      case WindowFlag::maximized:
        return gtk_window_is_maximized(as<GtkWindow>(record.window)) != FALSE;
      case WindowFlag::focused:
        return gtk_window_is_active(as<GtkWindow>(record.window)) != FALSE;
    }
    return false;
  });
}

std::expected<bool, Error> GtkBackend::is_fullscreen(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    GdkWindow* gdk = gtk_widget_get_window(record.window);
    // Before the window is realized there is no GdkWindow to ask, and the answer is false.
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

std::expected<std::string, Error> GtkBackend::title(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    const char* title = gtk_window_get_title(as<GtkWindow>(record.window));
    // GTK returns null when no title is set, and a std::string must not be built from null.
    return std::string(title != nullptr ? title : "");
  });
}

// A drag needs the press that starts it: the pointer's current position and the first button.
void GtkBackend::start_dragging(WindowRecord& record) {
  GdkWindow* gdk = gtk_widget_get_window(record.window);
  // A window not yet realized, or a seat without a pointer, cannot be dragged; the action then
  // ends quietly and act still reports success.
  if (gdk == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(as<GtkWindow>(record.window), 1, x, y, GDK_CURRENT_TIME);
}

// --- Geometry ------------------------------------------------------------------------------------

// A shown window is where the window manager put its frame. One not shown yet is where it was
// asked to go: with the north-west gravity, that is the frame's top-left corner.
std::expected<PhysicalPosition, Error> GtkBackend::outer_position(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    const int scale = gtk_widget_get_scale_factor(record.window);
    GdkWindow* gdk = gtk_widget_get_window(record.window);
    // Being realized is not enough: only a mapped window has a frame placed on the screen. A
    // window hidden again falls back to the position GTK remembers.
    if (gdk != nullptr && gtk_widget_get_mapped(record.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalPosition{scaled(frame.x, scale), scaled(frame.y, scale)};
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(as<GtkWindow>(record.window), &x, &y);
    return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
  });
}

std::expected<PhysicalPosition, Error> GtkBackend::inner_position(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    const int scale = gtk_widget_get_scale_factor(record.window);
    int x = 0;
    int y = 0;
    GdkWindow* gdk = gtk_widget_get_window(record.window);
    if (gdk != nullptr && gtk_widget_get_mapped(record.window)) {
      gdk_window_get_origin(gdk, &x, &y);
      return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
    }
    gtk_window_get_position(as<GtkWindow>(record.window), &x, &y);
    const FrameExtents frame = frame_extents_of(record);
    // The frame extents are already physical pixels, so they are added after scaling: x = 100 at
    // scale 2 with a left border of 8 gives 208. The sum is made in 64 bits because the border is
    // unsigned and the position signed.
    return PhysicalPosition{static_cast<std::int32_t>(scaled(x, scale) + std::int64_t{frame.left}),
                            static_cast<std::int32_t>(scaled(y, scale) + std::int64_t{frame.top})};
  });
}

// The content and the frame the window manager draws (or will draw) around it.
std::expected<PhysicalSize, Error> GtkBackend::outer_size(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    const PhysicalSize inner = inner_size_of(record);
    const FrameExtents frame = frame_extents_of(record);
    // Both borders of each direction are added: an inner width of 1600 with 8 on either side gives
    // 1616.
    return PhysicalSize{plus(inner.width, frame.left, frame.right),
                        plus(inner.height, frame.top, frame.bottom)};
  });
}

std::expected<PhysicalSize, Error> GtkBackend::inner_size(std::string_view label) {
  return with_window(label, [](WindowRecord& record) { return inner_size_of(record); });
}

std::expected<void, Error> GtkBackend::set_position(std::string_view label, PhysicalPosition p) {
  return with_window(label, [p](WindowRecord& record) {
    const int scale = gtk_widget_get_scale_factor(record.window);
    // Physical pixels go back to GTK's units: x = 200 at scale 2 moves the window to 100. The
    // point is the frame's corner, as in outer_position, not the content's.
    gtk_window_move(as<GtkWindow>(record.window), unscaled(p.x, scale), unscaled(p.y, scale));
  });
}

std::expected<void, Error> GtkBackend::set_size(std::string_view label, PhysicalSize size) {
  return with_window(label, [size](WindowRecord& record) {
    const int scale = gtk_widget_get_scale_factor(record.window);
    // GTK accepts only positive sizes, so a side that comes out as 0 is raised to 1.
    gtk_window_resize(as<GtkWindow>(record.window), std::max(unscaled(size.width, scale), 1),
                      std::max(unscaled(size.height, scale), 1));
  });
}

std::expected<void, Error> GtkBackend::set_title(std::string_view label, std::string_view title) {
  return with_window(label, [title](WindowRecord& record) {
    // GTK needs a terminated string, which a string_view does not promise, hence the copy.
    gtk_window_set_title(as<GtkWindow>(record.window), std::string(title).c_str());
  });
}

std::expected<void, Error> GtkBackend::set_min_size(std::string_view label,
                                                    std::optional<PhysicalSize> size) {
  return with_window(label, [size](WindowRecord& record) {
    const int scale = gtk_widget_get_scale_factor(record.window);
    GdkGeometry hints{};
    hints.min_width = size ? unscaled(size->width, scale) : 0;
    hints.min_height = size ? unscaled(size->height, scale) : 0;
    // Each call replaces the hints set before, including those from make_window. Without a size
    // the mask is empty, which lifts the minimum altogether.
    gtk_window_set_geometry_hints(as<GtkWindow>(record.window), nullptr, &hints,
                                  size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
  });
}

std::expected<double, Error> GtkBackend::scale_factor(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    // GTK 3 knows only whole scale factors, so this is 1.0 or 2.0, never 1.5.
    return static_cast<double>(gtk_widget_get_scale_factor(record.window));
  });
}

// --- Window events -------------------------------------------------------------------------------

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (auto core = record->owner->core()) core->request_close(record->label);
  return TRUE;  // the core decides, and destroys through destroy_window
}

// Every way of destroying the window ends here, whether through destroy_window, act or GTK itself,
// so this is where the record leaves windows_.
void GtkBackend::on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkBackend& self = *record->owner;
  const std::string label = record->label;
  auto it = self.windows_.find(label);
  // Compares the record as well as the label, so that a late signal cannot remove another window
  // registered under the same label.
  if (it == self.windows_.end() || it->second.get() != record) return;
  // Taken out of the map before the entry is erased, which keeps the record alive until forget has
  // disconnected its handlers.
  auto owned = std::move(it->second);
  self.windows_.erase(it);
  self.forget(*owned);
  // Told last, when the label is already free, so the core no longer finds the window and may
  // create another under that label.
  if (auto core = self.core()) core->window_destroyed(label);
}

// Runs while the window still holds its view, so all three objects are valid. After it no signal
// can reach the record. The last line drops the reference make_webview got when it created the
// content manager.
void GtkBackend::forget(WindowRecord& record) {
  g_signal_handlers_disconnect_by_data(record.window, &record);
  g_signal_handlers_disconnect_by_data(record.view, &record);
  g_signal_handlers_disconnect_by_data(record.content, &record);
  g_object_unref(record.content);
}

gboolean GtkBackend::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const std::pair position{event->x, event->y};
  const std::pair size{event->width, event->height};
  auto core = record->owner->core();
  // The first event only sets the starting values and reports nothing. Later ones report what
  // differs: from (10, 10) to (10, 40) at the same size is a move alone, and one event can report
  // both.
  if (record->last_position && *record->last_position != position && core) {
    core->notify_window_event(record->label, WindowEvent::Kind::moved);
  }
  if (record->last_size && *record->last_size != size && core) {
    core->notify_window_event(record->label, WindowEvent::Kind::resized);
  }
  record->last_position = position;
  record->last_size = size;
  // FALSE lets GTK's own handler run, which lays the content out at the new size.
  return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // The event carries the complete new state, not just the change, so the flag can be set from it
  // directly.
  record->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkBackend::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (auto core = record->owner->core()) {
    core->notify_window_event(record->label, WindowEvent::Kind::focused);
  }
  // GTK's own focus handling must still run: it updates the active state that flag reads for
  // WindowFlag::focused.
  return FALSE;
}

gboolean GtkBackend::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (auto core = record->owner->core()) {
    core->notify_window_event(record->label, WindowEvent::Kind::unfocused);
  }
  // As in on_focus_in, stopping the event here would leave the window marked active.
  return FALSE;
}

}  // namespace framework::gtk
