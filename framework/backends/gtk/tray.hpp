// Menus and the tray icon on GTK: menu items and menus as GTK widgets, and the tray icon as an
// application indicator. Where the desktop has a status-notifier host, the host draws the icon and
// opens the menu on any click, and no click reaches the program; where it has only an X tray (the
// indicator's fallback), our own status icon reports presses, releases and double clicks and opens
// the menu. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/detail/backend.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

typedef struct _GtkWidget GtkWidget;

namespace framework::gtk {

class Tray {
 public:
  using MenuSink = std::function<void(std::string id)>;
  using ClickSink = std::function<void(TrayIconEvent event)>;

  Tray(MenuSink on_menu, ClickSink on_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  std::expected<void, Error> create_item(const detail::MenuItemRecord& item);
  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items);
  std::expected<void, Error> create_icon(const detail::TrayRecord& tray);
  std::expected<void, Error> set_text(std::uint64_t item, std::string_view text);

  struct Icon;  // one tray icon and what its fallback needs
  void emit_click(TrayIconEvent event) const;

  // For tests: the texts the menus show for the item with `id`, and choosing it in a menu.
  std::vector<std::string> shown_texts(std::string_view id) const;
  bool choose(std::string_view id) const;

 private:
  struct Item {
    std::string id;
    std::string text;
    bool enabled = true;
    std::vector<GtkWidget*> widgets;  // one per menu holding the item; owned by their menus
  };

  MenuSink on_menu_;
  ClickSink on_click_;
  std::map<std::uint64_t, Item> items_;
  std::map<std::uint64_t, GtkWidget*> menus_;  // a reference of ours each
  std::map<std::string, std::unique_ptr<Icon>, std::less<>> icons_;
};

// A new pixbuf holding the icon's pixels (the caller owns it), or nullptr for an empty or short
// image. Used for the tray's image and the windows' icon.
GdkPixbuf* pixbuf_of(const framework::Icon& image);

}  // namespace framework::gtk
