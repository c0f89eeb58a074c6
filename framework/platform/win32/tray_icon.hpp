// The tray icon on Windows: Shell_NotifyIconW with the icon, the tooltip and a popup menu opened
// with TrackPopupMenu on the owner's window. What the notification area and the menu would show is
// built apart (notify_data, build_menu) so that it can be checked without a shell; a Windows
// backend creates a TrayIcon on a window of its own and hands it the window's tray messages.
// Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/detail/backend.hpp"
#include "framework/error.hpp"

namespace framework::win32 {

// The window message the notification area sends the owner window for the icon.
inline constexpr UINT kTrayMessage = WM_APP + 0x54;
// The icon's id among its owner's icons.
inline constexpr UINT kTrayIconId = 1;

// An icon from straight RGBA pixels (rows from the top), for the tray; null when the icon has no
// pixels or cannot be made. The caller destroys it (DestroyIcon).
HICON make_icon(const Icon& icon);

// The notification area's record of the icon: its owner and id, the callback message, the
// tooltip (cut to what the record holds), the icon when there is one, and the version-4 behaviour.
NOTIFYICONDATAW notify_data(HWND owner, UINT id, const detail::TrayRecord& tray, HICON icon);

// A popup menu of `items` in their order; item i has the command id i + 1. A text that is not
// valid UTF-8 shows as its replacement.
HMENU build_menu(const std::vector<detail::MenuItemRecord>& items);

// What one message of the notification area comes to: a click, double click or move of the
// pointer over the icon, and the menu item chosen when the message opened the menu.
struct TrayMessage {
  std::optional<TrayIconEvent> event;
  std::optional<std::string> chosen;
};

// The event a version-4 notification reports, if it is one the program hears of: a button
// pressed or released (down, up), a double click, the pointer moving.
std::optional<TrayIconEvent> tray_event_of(UINT notification);

// Whether the notification opens the menu: the context-menu request (a right click, or the
// keyboard's menu key) always; the selection (a left click, or Enter or Space on the icon) when
// the tray opens its menu on one. A raw button release never does: the shell sends the selection
// or the context-menu request after it, and a menu for each would open twice.
bool opens_menu(UINT notification, bool menu_on_left_click);

class TrayIcon {
 public:
  // Adds the icon to the notification area, owned by `owner`, whose window procedure passes the
  // kTrayMessage messages to on_message. `items` are the menu's, in their order. `image` (the
  // TrayIcon destroys it) is the icon's picture; without one, the record's pixels make it.
  static std::expected<std::unique_ptr<TrayIcon>, Error> create(
      HWND owner, const detail::TrayRecord& tray, std::vector<detail::MenuItemRecord> items,
      HICON image = nullptr);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Changes the text of the item with `key` in the menu the icon opens.
  std::expected<void, Error> set_item_text(std::uint64_t key, std::string_view text);

  // One message of the notification area (version 4: the notification in lparam's low word): the
  // event it reports, and the menu, shown at the cursor when the message opens it, with the id of
  // the item chosen. While the menu is open a request for another is dropped.
  TrayMessage on_message(WPARAM wparam, LPARAM lparam);

  // Puts the icon in the notification area: create does, and so does the owner again once the
  // area was made anew (Explorer restarted and broadcast "TaskbarCreated"). Answers whether the
  // shell took it.
  bool add();

  const std::vector<detail::MenuItemRecord>& items() const { return items_; }

 private:
  TrayIcon(HWND owner, detail::TrayRecord tray, std::vector<detail::MenuItemRecord> items,
           HICON icon);
  std::optional<std::string> show_menu();

  HWND owner_;
  detail::TrayRecord tray_;
  std::vector<detail::MenuItemRecord> items_;
  HICON icon_;
  bool menu_open_ = false;
};

}  // namespace framework::win32
