// Menus and the tray icon on GTK: an application indicator, with our own status icon as its
// fallback on desktops that have only an X tray, so that clicks there reach the program.
#include "framework/backends/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/backends/gtk/gobject.hpp"

namespace framework::gtk {
namespace {

// Builds menus from items and shows tray icons, and sends the user's choices and clicks to the two
// sinks given to Tray. Items come first, then the menus that list them, then the icons that refer
// to a menu; an unknown key is an error. A chosen item reaches the menu sink through the id stored
// on its widget. Clicks come only from the fallback status icon, which finds its Tray::Icon
// through a pointer stored on the indicator. Both paths use raw pointers into the Tray, so it must
// outlive its widgets' signals.
constexpr const char* kItemIdKey = "framework-menu-item-id";
constexpr const char* kIconKey = "framework-tray-icon";
constexpr const char* kFallbackIconName = "application-x-executable";

// The indicator, subclassed only to replace its X-tray fallback by a status icon that reports
// clicks (the stock fallback only opens the menu).
struct TrayIndicator {
  // GObject requires the parent's struct to come first, in the instance and in the class alike.
  AppIndicator parent;
};
struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};

GtkStatusIcon* make_fallback(AppIndicator* indicator);
void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon);

void tray_indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = make_fallback;
  indicator_class->unfallback = drop_fallback;
}

GType tray_indicator_type() {
  // GLib accepts a type name once per process, so the registration sits in a static that later
  // calls reuse.
  static const GType type = g_type_register_static_simple(
      app_indicator_get_type(), "FrameworkTrayIndicator", sizeof(TrayIndicatorClass),
      tray_indicator_class_init, sizeof(TrayIndicator), nullptr, GTypeFlags{});
  return type;
}

void on_item_activated(GtkMenuItem* widget, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(as<GObject>(widget), kItemIdKey));
  if (id != nullptr) (*static_cast<Tray::MenuSink*>(data))(id);
}

}  // namespace

// Holds what one indicator needs for as long as it is shown. Indicator and status icon keep raw
// pointers to it, so it lives on the heap and its address stays the same when the unique_ptr moves
// into icons_.
struct Tray::Icon {
  Tray* owner = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // a reference of ours
  GdkPixbuf* image = nullptr;
  std::string tooltip;
  bool menu_on_left_click = false;
  std::filesystem::path image_dir;

  ~Icon() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
    if (image != nullptr) g_object_unref(image);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!image_dir.empty()) std::filesystem::remove_all(image_dir, ignored);
  }
};

namespace {

TrayIconEvent::Button button_of(guint number) {
  if (number == 3) return TrayIconEvent::Button::right;
  if (number == 2) return TrayIconEvent::Button::middle;
  return TrayIconEvent::Button::left;
}

// GDK sends a double click as press, release, press, double press, release, so the sink sees the
// single presses as well as the double_click. A triple press is ignored. Returning FALSE lets
// other handlers of the signal run.
gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<Tray::Icon*>(data);
  TrayIconEvent out;
  out.button = button_of(event->button);
  if (event->type == GDK_2BUTTON_PRESS) {
    out.kind = TrayIconEvent::Kind::double_click;
  } else if (event->type == GDK_BUTTON_PRESS) {
    out.button_state = TrayIconEvent::ButtonState::down;
  } else {
    return FALSE;
  }
  icon->owner->emit_click(out);
  return FALSE;
}

// The sink hears of the release before the menu opens. Right always opens it, left only with
// menu_on_left_click, middle never.
gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<Tray::Icon*>(data);
  TrayIconEvent out;
  out.button = button_of(event->button);
  icon->owner->emit_click(out);
  const bool opens_menu = out.button == TrayIconEvent::Button::right ||
                          (out.button == TrayIconEvent::Button::left && icon->menu_on_left_click);
  if (opens_menu && icon->menu != nullptr) {
    gtk_menu_popup_at_pointer(as<GtkMenu>(icon->menu), as<GdkEvent>(event));
  }
  return TRUE;
}

// The indicator calls this when it falls back to an X tray. Without a stored Tray::Icon the result
// is a generic icon with no tooltip and no click reports.
GtkStatusIcon* make_fallback(AppIndicator* indicator) {
  auto* icon = static_cast<Tray::Icon*>(g_object_get_data(as<GObject>(indicator), kIconKey));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* status = icon != nullptr && icon->image != nullptr
                              ? gtk_status_icon_new_from_pixbuf(icon->image)
                              : gtk_status_icon_new_from_icon_name(kFallbackIconName);
  if (icon != nullptr) {
    gtk_status_icon_set_tooltip_text(status, icon->tooltip.c_str());
    connect(status, "button-press-event", &on_icon_press, icon);
    connect(status, "button-release-event", &on_icon_release, icon);
  }
  gtk_status_icon_set_visible(status, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return status;
}

void drop_fallback(AppIndicator*, GtkStatusIcon* status) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(status);
}

}  // namespace

Tray::Tray(MenuSink on_menu, ClickSink on_click)
    : on_menu_(std::move(on_menu)), on_click_(std::move(on_click)) {}

// Icons go first, giving up their indicators and their own menu references; the references in
// menus_ are released after that.
Tray::~Tray() {
  icons_.clear();
  for (auto& [key, menu] : menus_) g_object_unref(menu);
}

void Tray::emit_click(TrayIconEvent event) const {
  if (on_click_) on_click_(event);
}

std::expected<void, Error> Tray::create_item(const detail::MenuItemRecord& item) {
  // Only keys must be unique. Two items may share an id, which is why the lookups by id walk the
  // whole map.
  if (items_.contains(item.key)) return std::unexpected(Error{"the menu item exists already"});
  items_.emplace(item.key,
                 Item{.id = item.id, .text = item.text, .enabled = item.enabled, .widgets = {}});
  return {};
}

std::expected<void, Error> Tray::create_menu(std::uint64_t key,
                                             const std::vector<std::uint64_t>& items) {
  if (menus_.contains(key)) return std::unexpected(Error{"the menu exists already"});
  // All keys are checked before any widget is made, so a bad one leaves no half-built menu and no
  // stray pointer in an item's widgets.
  for (auto item : items) {
    if (!items_.contains(item)) return std::unexpected(Error{"unknown menu item"});
  }
  GtkWidget* menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it ours, to be released in ~Tray.
  g_object_ref_sink(menu);
  for (auto key_of_item : items) {
    Item& item = items_.at(key_of_item);
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    // The widget owns this copy of the id and frees it with g_free when it is destroyed.
    g_object_set_data_full(as<GObject>(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    // The handler gets the address of the on_menu_ member itself, which holds because a Tray can't
    // be copied or moved.
    connect(widget, "activate", &on_item_activated, &on_menu_);
    gtk_menu_shell_append(as<GtkMenuShell>(menu), widget);
    gtk_widget_show(widget);
    item.widgets.push_back(widget);
  }
  menus_.emplace(key, menu);
  return {};
}

std::expected<void, Error> Tray::create_icon(const detail::TrayRecord& tray) {
  if (icons_.contains(tray.id)) {
    return std::unexpected(Error{"a tray icon with id `" + tray.id + "` already exists"});
  }
  auto icon = std::make_unique<Icon>();
  icon->owner = this;
  icon->tooltip = tray.tooltip;
  icon->menu_on_left_click = tray.menu_on_left_click;
  if (tray.menu) {
    auto found = menus_.find(*tray.menu);
    if (found == menus_.end()) return std::unexpected(Error{"unknown menu"});
    icon->menu = found->second;
    // The icon takes its own reference beside the one in menus_, since ~Icon releases one in
    // either branch.
    g_object_ref(icon->menu);
  } else {
    icon->menu = gtk_menu_new();  // an indicator always has a menu
    g_object_ref_sink(icon->menu);
  }

  // The indicator reads its image from a file, by name, in a folder of our own.
  std::string icon_name = kFallbackIconName;
  if (tray.icon) icon->image = pixbuf_of(*tray.icon);
  if (icon->image != nullptr) {
    gchar* dir = g_dir_make_tmp("tray-XXXXXX", nullptr);
    if (dir != nullptr) {
      icon->image_dir = dir;
      g_free(dir);
      const std::string name = "tray-" + tray.id;
      const auto file = icon->image_dir / (name + ".png");
      // The icon name is the file name without its extension: id "main" gives tray-main.png and
      // the name "tray-main". If the folder or the file can't be made, the indicator shows the
      // generic icon, while the fallback still draws from the pixbuf.
      if (gdk_pixbuf_save(icon->image, file.c_str(), "png", nullptr, nullptr)) icon_name = name;
    }
  }
  const std::string theme_path = icon->image_dir.string();
  // A null theme path is read as that property's value; only a null in the place of a property
  // name ends the list.
  GObject* object = as<GObject>(
      g_object_new(tray_indicator_type(), "id", tray.id.c_str(), "category", "ApplicationStatus",
                   "icon-name", icon_name.c_str(), "icon-theme-path",
                   theme_path.empty() ? nullptr : theme_path.c_str(), nullptr));
  if (object == nullptr) return std::unexpected(Error{"the desktop refused the tray icon"});
  icon->indicator = as<AppIndicator>(object);
  // Stored before the indicator is made active, so that make_fallback can find the image, tooltip
  // and menu.
  g_object_set_data(object, kIconKey, icon.get());
  app_indicator_set_title(icon->indicator, tray.tooltip.c_str());
  app_indicator_set_menu(icon->indicator, as<GtkMenu>(icon->menu));
  app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
  icons_.emplace(tray.id, std::move(icon));
  return {};
}

std::vector<std::string> Tray::shown_texts(std::string_view id) const {
  std::vector<std::string> out;
  for (const auto& [key, item] : items_) {
    if (item.id != id) continue;
    for (GtkWidget* widget : item.widgets) {
      const char* label = gtk_menu_item_get_label(as<GtkMenuItem>(widget));
      out.emplace_back(label != nullptr ? label : "");
    }
  }
  return out;
}

bool Tray::choose(std::string_view id) const {
  for (const auto& [key, item] : items_) {
    if (item.id != id || item.widgets.empty()) continue;
    // Activating the widget emits "activate", so the choice takes the same path through
    // on_item_activated as a user's click. One widget is enough, as each would report the same id.
    gtk_menu_item_activate(as<GtkMenuItem>(item.widgets.front()));
    return true;
  }
  return false;
}

std::expected<void, Error> Tray::set_text(std::uint64_t key, std::string_view text) {
  auto found = items_.find(key);
  if (found == items_.end()) return std::unexpected(Error{"unknown menu item"});
  // The text is kept as well as shown, so a menu created later from this item starts with the new
  // label.
  found->second.text = std::string(text);
  for (GtkWidget* widget : found->second.widgets) {
    gtk_menu_item_set_label(as<GtkMenuItem>(widget), found->second.text.c_str());
  }
  return {};
}

GdkPixbuf* pixbuf_of(const framework::Icon& image) {
  // Four bytes a pixel without row padding: a 32 by 32 image needs 128 * 32 = 4096 bytes. A
  // shorter buffer is refused and bytes beyond that are ignored.
  const std::size_t stride = std::size_t{image.width} * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() < stride * image.height) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf doesn't depend on the image's lifetime. The
  // pixbuf keeps its own reference to the bytes, and ours is dropped below.
  GBytes* bytes = g_bytes_new(image.rgba.data(), stride * image.height);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(stride));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace framework::gtk
