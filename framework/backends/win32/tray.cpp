// Menus and the tray icon on Win32: menu items and menus are records, and each tray icon is a
// TrayIcon on a hidden window of its own, which hands the notification area's messages to it,
// opens the menu as its items read now, and puts the icon in the notification area whenever
// Explorer makes that area (anew). Main thread only.
#include <cstdio>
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

std::vector<detail::MenuItemRecord> Win32Backend::menu_items(
    std::optional<std::uint64_t> menu) const {
  std::vector<detail::MenuItemRecord> items;
  if (auto found = menu ? menus_.find(*menu) : menus_.end(); found != menus_.end()) {
    for (auto key : found->second) items.push_back(items_.at(key));
  }
  return items;
}

std::expected<void, Error> Win32Backend::create_tray(const detail::TrayRecord& tray) {
  if (trays_.contains(tray.id)) {
    return std::unexpected(Error{"a tray icon with id `" + tray.id + "` already exists"});
  }
  if (tray.menu && !menus_.contains(*tray.menu)) return std::unexpected(Error{"unknown menu"});
  auto entry = std::make_unique<TrayWindow>();
  entry->owner = this;
  entry->menu = tray.menu;
  entry->pictured = tray.icon.has_value();
  entry->window = ::CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), entry.get());
  if (entry->window == nullptr) {
    return std::unexpected(Error{support::last_error_text("cannot create the tray icon's window")});
  }
  // An elevated program hears Explorer, which runs without elevation, only when it lets its
  // message through.
  ::ChangeWindowMessageFilterEx(entry->window, taskbar_created(), MSGFLT_ALLOW, nullptr);
  // The application's icon stands for the image the tray was given: at the notification area's
  // size for the scale of its monitor.
  HICON image =
      entry->pictured ? application_icon(SM_CXSMICON, window_dpi(entry->window)) : nullptr;
  entry->icon = std::make_unique<TrayIcon>(entry->window, tray, image, options_.notify_icon);
  // Right after sign-in the notification area may not be there yet (Explorer starting, or too
  // busy to answer): the icon goes in when Explorer announces the area.
  if (!entry->icon->add()) {
    std::fprintf(stderr,
                 "the notification area did not take the tray icon `%s`; it is added when the "
                 "taskbar is made\n",
                 tray.id.c_str());
  }
  trays_.emplace(tray.id, std::move(entry));
  return {};
}

std::expected<void, Error> Win32Backend::set_menu_item_text(std::uint64_t item,
                                                            std::string_view text) {
  auto found = items_.find(item);
  if (found == items_.end()) return std::unexpected(Error{"unknown menu item"});
  found->second.text = std::string(text);  // a menu reads it when it opens
  return {};
}

LRESULT CALLBACK Win32Backend::tray_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  auto* entry = served_by<TrayWindow>(window, message, lparam);
  if (entry == nullptr || !entry->icon) return ::DefWindowProcW(window, message, wparam, lparam);
  Win32Backend& self = *entry->owner;
  if (message == kTrayMessage) {
    // The menu, when this message opens it, has closed again by the time on_message answers.
    const TrayIcon::Outcome outcome = entry->icon->on_message(
        wparam, lparam, [&self, entry] { return self.menu_items(entry->menu); });
    if (auto core = self.core()) {
      if (outcome.event) core->tray_icon_event(*outcome.event);
      if (outcome.chosen) core->menu_event(MenuEvent{.id = *outcome.chosen});
    }
    return 0;
  }
  if (message == taskbar_created() && taskbar_created() != 0) {
    entry->icon->add();
    return 0;
  }
  if (message == WM_DPICHANGED) {
    // The notification area's scale changed with the monitor's: the picture at the new size.
    if (entry->pictured) entry->icon->set_image(self.application_icon(SM_CXSMICON, LOWORD(wparam)));
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace framework::win32
