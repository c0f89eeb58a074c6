// The headless backend's menus and tray: records of the items, menus and icons the framework made,
// each call noted first.
#include <mutex>
#include <string>

#include "framework/backends/headless/backend.hpp"

namespace framework::headless {

// Keeps menu items by key, menus as lists of item keys, and trays by id, in maps guarded by
// mutex_. Calls pass through note_call before their own checks, so a refused call is noted too and
// an injected fault leaves the maps as they were. Menus name items and trays name menus by key, so
// items must exist before their menu and a menu before its tray.
std::expected<void, Error> HeadlessBackend::create_menu_item(const detail::MenuItemRecord& item) {
  std::lock_guard lock(mutex_);
  if (auto ok = note_call("create_menu_item", item.id, {}); !ok) return ok;
  menu_items_.insert_or_assign(item.key, TrayItemState{item.id, item.text, item.enabled});
  return {};
}

std::expected<void, Error> HeadlessBackend::create_menu(std::uint64_t menu,
                                                        const std::vector<std::uint64_t>& items) {
  std::lock_guard lock(mutex_);
  // The label is built before the keys are checked, so a bad call can still be noted: with key 1
  // known as "open" and key 9 unknown, it reads "open,?".
  std::string ids;
  for (const auto key : items) {
    if (!ids.empty()) ids += ',';
    auto it = menu_items_.find(key);
    ids += it != menu_items_.end() ? it->second.id : "?";
  }
  if (auto ok = note_call("create_menu", ids, {}); !ok) return ok;
  // All keys are checked before the menu is stored, so a failed call keeps any earlier menu under
  // this key.
  for (const auto key : items) {
    if (!menu_items_.contains(key)) return std::unexpected(Error{"unknown menu item"});
  }
  menus_.insert_or_assign(menu, items);
  return {};
}

std::expected<void, Error> HeadlessBackend::create_tray(const detail::TrayRecord& tray) {
  std::lock_guard lock(mutex_);
  if (auto ok = note_call("create_tray", tray.id, {}); !ok) return ok;
  // Unlike items and menus, which a repeated key replaces, a tray with a used id is refused.
  if (trays_.contains(tray.id)) {
    return std::unexpected(Error{"a tray icon with id `" + tray.id + "` already exists"});
  }
  if (tray.menu && !menus_.contains(*tray.menu)) return std::unexpected(Error{"unknown menu"});
  std::optional<PhysicalSize> icon;
  if (tray.icon) icon = PhysicalSize{tray.icon->width, tray.icon->height};
  trays_.emplace(tray.id, Tray{.tooltip = tray.tooltip,
                               .menu_on_left_click = tray.menu_on_left_click,
                               .icon = icon,
                               .menu = tray.menu});
  return {};
}

std::expected<void, Error> HeadlessBackend::set_menu_item_text(std::uint64_t key,
                                                               std::string_view text) {
  std::lock_guard lock(mutex_);
  auto it = menu_items_.find(key);
  const std::string_view id = it != menu_items_.end() ? std::string_view(it->second.id) : "?";
  if (auto ok = note_call("set_menu_item_text", id, {}); !ok) return ok;
  if (it == menu_items_.end()) return std::unexpected(Error{"unknown menu item"});
  it->second.text = std::string(text);
  return {};
}

}  // namespace framework::headless
