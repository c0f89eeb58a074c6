// Menus and the tray icon on Win32: menu items and menus are records, and each tray icon is the
// platform's TrayIcon on a hidden window of its own, which hands the notification area's messages
// to it and puts the icon back when Explorer starts again. Main thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/backends/win32/backend.hpp"
#include "support/text_win32.hpp"

namespace framework::win32 {
namespace {

// Broadcast by Explorer when it has made the notification area (again, after a restart).
UINT taskbar_created() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

}  // namespace

std::expected<void, Error> Win32Backend::create_menu_item(const detail::MenuItemRecord& item) {
  if (items_.contains(item.key)) return std::unexpected(Error{"the menu item exists already"});
  items_.emplace(item.key, item);
  return {};
}

std::expected<void, Error> Win32Backend::create_menu(std::uint64_t menu,
                                                     const std::vector<std::uint64_t>& items) {
  if (menus_.contains(menu)) return std::unexpected(Error{"the menu exists already"});
  for (auto item : items) {
    if (!items_.contains(item)) return std::unexpected(Error{"unknown menu item"});
  }
  menus_.emplace(menu, items);
  return {};
}

std::expected<void, Error> Win32Backend::create_tray(const detail::TrayRecord& tray) {
  if (trays_.contains(tray.id)) {
    return std::unexpected(Error{"a tray icon with id `" + tray.id + "` already exists"});
  }
  std::vector<detail::MenuItemRecord> items;
  if (tray.menu) {
    auto menu = menus_.find(*tray.menu);
    if (menu == menus_.end()) return std::unexpected(Error{"unknown menu"});
    for (auto key : menu->second) items.push_back(items_.at(key));
  }
  auto entry = std::make_unique<TrayWindow>();
  entry->owner = this;
  entry->window = ::CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), entry.get());
  if (entry->window == nullptr) {
    return std::unexpected(Error{support::last_error_text("cannot create the tray icon's window")});
  }
  // An elevated program hears Explorer, which runs without elevation, only when it lets its
  // message through.
  ::ChangeWindowMessageFilterEx(entry->window, taskbar_created(), MSGFLT_ALLOW, nullptr);
  // The application's icon stands for the image the tray was given: the executable's own at the
  // notification area's size, else the given pixels.
  auto icon = TrayIcon::create(entry->window, tray, std::move(items),
                               tray.icon ? executable_icon(SM_CXSMICON) : nullptr);
  if (!icon) {
    ::DestroyWindow(entry->window);
    return std::unexpected(icon.error());
  }
  entry->icon = std::move(*icon);
  trays_.emplace(tray.id, std::move(entry));
  return {};
}

std::expected<void, Error> Win32Backend::set_menu_item_text(std::uint64_t item,
                                                            std::string_view text) {
  auto found = items_.find(item);
  if (found == items_.end()) return std::unexpected(Error{"unknown menu item"});
  found->second.text = std::string(text);
  for (auto& [id, tray] : trays_) (void)tray->icon->set_item_text(item, text);
  return {};
}

LRESULT CALLBACK Win32Backend::tray_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  auto* entry = served_by<TrayWindow>(window, message, lparam);
  if (entry == nullptr || !entry->icon) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == kTrayMessage) {
    // The menu, when this message opens it, has closed again by the time on_message answers.
    const TrayMessage outcome = entry->icon->on_message(wparam, lparam);
    if (auto core = entry->owner->core()) {
      if (outcome.event) core->tray_icon_event(*outcome.event);
      if (outcome.chosen) core->menu_event(MenuEvent{.id = *outcome.chosen});
    }
    return 0;
  }
  if (message == taskbar_created() && taskbar_created() != 0) {
    entry->icon->add();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace framework::win32
