// The tray icon on Windows: Shell_NotifyIconW with the icon, the tooltip and a popup menu opened
// with TrackPopupMenu on the owner's window. What the notification area and the menu would show is
// built apart (notify_data, build_menu) so that it can be checked without a shell; a Windows
// backend creates a TrayIcon on its message window and hands it the window's tray messages.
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

// An icon from straight RGBA pixels (rows from the top), for the tray; null when the icon has no
// pixels or cannot be made. The caller destroys it (DestroyIcon).
HICON make_icon(const Icon& icon);

// The notification area's record of the icon: its owner and id, the callback message, the
// tooltip (cut to what the record holds), the icon when there is one, and the version-4 behaviour.
NOTIFYICONDATAW notify_data(HWND owner, UINT id, const detail::TrayRecord& tray, HICON icon);

// A popup menu of `items` in their order; item i has the command id i + 1. A text that is not
// valid UTF-8 shows as its replacement.
HMENU build_menu(const std::vector<detail::MenuItemRecord>& items);

class TrayIcon {
 public:
  // Adds the icon to the notification area, owned by `owner`, whose window procedure passes the
  // kTrayMessage messages to on_message. `items` are the menu's, in their order.
  static std::expected<std::unique_ptr<TrayIcon>, Error> create(
      HWND owner, const detail::TrayRecord& tray, std::vector<detail::MenuItemRecord> items);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Changes the text of the item with `key` in the menu the icon opens.
  std::expected<void, Error> set_item_text(std::uint64_t key, std::string_view text);

  // One message of the notification area: a right click, or a left click when the tray opens its
  // menu on one, shows the menu at the cursor; the answer is the chosen item's id, if any.
  std::optional<std::string> on_message(WPARAM wparam, LPARAM lparam);

  const std::vector<detail::MenuItemRecord>& items() const { return items_; }

 private:
  TrayIcon(HWND owner, detail::TrayRecord tray, std::vector<detail::MenuItemRecord> items,
           HICON icon);
  std::optional<std::string> show_menu();

  HWND owner_;
  detail::TrayRecord tray_;
  std::vector<detail::MenuItemRecord> items_;
  HICON icon_;
};

}  // namespace framework::win32
