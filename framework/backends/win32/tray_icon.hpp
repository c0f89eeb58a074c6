// The tray icon on Windows: Shell_NotifyIconW with the icon and the tooltip, and the popup menu the
// icon opens beside itself. What the notification area and the menu would show, and where the
// menu goes, are built apart (notify_data, build_menu, menu_placement) so that they can be checked
// without a shell; the backend makes a TrayIcon on a window of its own (tray.cpp) and hands it the
// window's tray messages.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/detail/backend.hpp"
#include "framework/error.hpp"

namespace framework::win32 {

// The window message the notification area sends the owner window for the icon.
inline constexpr UINT kTrayMessage = WM_APP + 0x54;
// The icon's id among its owner's icons.
inline constexpr UINT kTrayIconId = 1;

// Shell_NotifyIconW, or a test's stand-in for it.
using NotifyIconFunction = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

// An icon from straight RGBA pixels (rows from the top), at their own size; null when the icon has
// no pixels or cannot be made. The caller destroys it (DestroyIcon).
HICON make_icon(const Icon& icon);

// The notification area's record of the icon: its owner and id, the callback message, the
// tooltip (cut to what the record holds), the icon when there is one, and the version-4 behaviour.
NOTIFYICONDATAW notify_data(HWND owner, UINT id, const detail::TrayRecord& tray, HICON icon);

// A popup menu of `items` in their order; item i has the command id i + 1. A text that is not
// valid UTF-8 shows as its replacement.
HMENU build_menu(const std::vector<detail::MenuItemRecord>& items);

// The event a version-4 notification reports, if it is one the program hears of: a button
// pressed or released (down, up), a double click, the pointer moving.
std::optional<TrayIconEvent> tray_event_of(UINT notification);

// Whether the notification opens the menu: the context-menu request (a right click, or the
// keyboard's menu key) always; the selection (a left click, or Enter or Space on the icon) when
// the tray opens its menu on one. A raw button release never does: the shell sends the selection
// or the context-menu request after it, and a menu for each would open twice.
bool opens_menu(UINT notification, bool menu_on_left_click);

// One version-4 notification: which it is (lparam's low word) and the point the shell anchors it
// at (wparam, in screen coordinates): the icon's, also when the keyboard asked.
struct TrayNotification {
  UINT notification = 0;
  POINT anchor{};
};
TrayNotification read_notification(WPARAM wparam, LPARAM lparam);

// Where the menu opens: at the anchor's x, against the icon's rectangle on the side with more room
// in the work area (above an icon in the lower half, below one in the upper), so that it never
// covers the icon and the pointer on it is over no item (the second press of a double click
// chooses nothing). TrackPopupMenuEx's arguments: the point, the alignment flags, and the icon's
// rectangle as the one to keep clear.
struct MenuPlacement {
  POINT at{};
  UINT flags = 0;
  RECT exclude{};
};
MenuPlacement menu_placement(POINT anchor, const RECT& icon, const RECT& work_area);

class TrayIcon {
 public:
  // The icon of `tray` for the notification area, owned by `owner`, whose window procedure hands
  // the kTrayMessage messages to on_message; `image` (the TrayIcon destroys it) is its picture,
  // else the record's pixels make one. Not shown until add() is called.
  TrayIcon(HWND owner, detail::TrayRecord tray, HICON image, NotifyIconFunction notify);
  ~TrayIcon();  // takes the icon out of the notification area
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Puts the icon in the notification area: at the start, and again once the area was made anew
  // (Explorer started, or restarted, and broadcast "TaskbarCreated"). Answers whether the shell
  // took it; refused while there is no notification area.
  bool add();

  // Replaces the picture (at a new scale): shown at once where the icon is, and kept for add().
  void set_image(HICON image);

  // What one message of the notification area comes to: a click, double click or move of the
  // pointer over the icon, and the menu item chosen when the message opened the menu.
  struct Outcome {
    std::optional<TrayIconEvent> event;
    std::optional<std::string> chosen;
  };
  // One message (version 4): the event it reports, and the menu of `items` (asked for only when
  // it opens) shown by the icon, with the id of the item chosen. While the menu is open a request
  // for another is dropped.
  Outcome on_message(WPARAM wparam, LPARAM lparam,
                     const std::function<std::vector<detail::MenuItemRecord>()>& items);

 private:
  std::optional<std::string> show_menu(const std::vector<detail::MenuItemRecord>& items,
                                       POINT anchor);
  // The icon's rectangle on the screen, as the shell tells it; else one of the icon's size
  // around the anchor.
  RECT icon_rect(POINT anchor) const;

  HWND owner_;
  detail::TrayRecord tray_;
  HICON image_;
  NotifyIconFunction notify_;
  bool menu_open_ = false;
};

}  // namespace framework::win32
