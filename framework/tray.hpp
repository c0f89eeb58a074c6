// Menus and the tray icon. A menu item has an id, a text and an enabled flag; a menu holds items in
// order; the tray icon shows a tooltip, an optional image and a menu. Choosing an item reaches the
// application's menu-event listener with the item's id, and clicks on the icon reach its
// tray-icon-event listener (app.hpp); nothing is attached to the items or the icon themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/error.hpp"

namespace framework {

// A handle to one item; copies share the item, so a new text shows wherever the item is.
class MenuItem {
 public:
  static std::expected<MenuItem, Error> create(const App& app, std::string id, std::string text,
                                               bool enabled,
                                               std::optional<std::string> accelerator = {});

  const std::string& id() const;
  bool enabled() const;
  std::string text() const;
  // Changes the text on the main thread (marshalled there from any other).
  std::expected<void, Error> set_text(std::string text) const;

  struct State;

 private:
  friend class Menu;
  explicit MenuItem(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class Menu {
 public:
  static std::expected<Menu, Error> with_items(const App& app, std::vector<MenuItem> items);

  std::uint64_t key() const { return key_; }
  const std::vector<MenuItem>& items() const { return items_; }

 private:
  Menu(std::uint64_t key, std::vector<MenuItem> items);
  std::uint64_t key_;
  std::vector<MenuItem> items_;
};

class TrayIcon {
 public:
  explicit TrayIcon(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// Builds the tray icon; the application keeps it until the process ends.
class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& tooltip(std::string text);
  // Opens the menu on a left click as well as on a right click.
  TrayIconBuilder& menu_on_left_click(bool on);
  TrayIconBuilder& icon(Icon icon);

  // Fails when the id is taken or the desktop refuses the icon.
  std::expected<TrayIcon, Error> build(const App& app);

 private:
  std::string id_;
  std::optional<Menu> menu_;
  std::string tooltip_;
  bool menu_on_left_click_ = false;
  std::optional<Icon> icon_;
};

}  // namespace framework
