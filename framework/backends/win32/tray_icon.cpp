// Shell_NotifyIconW with its icon and tooltip, and the popup menu the icon opens beside itself
// with TrackPopupMenuEx.
#include "framework/backends/win32/tray_icon.hpp"

#include <windowsx.h>

#include <algorithm>
#include <cwchar>

#include "framework/backends/win32/backend.hpp"
#include "support/text_win32.hpp"

namespace framework::win32 {
namespace {

// Serves both the tooltip and the menu items. When the conversion fails, the whole text becomes a
// single U+FFFD, not just the part that could not be converted.
std::wstring menu_text(std::string_view text) {
  // A menu item's text is a C string; a text that cannot be one shows as written by the
  // replacement of what it cannot show.
  auto wide = support::wide_from_valid_utf8(text);
  return wide ? *wide : std::wstring(1, L'\xfffd');
}

}  // namespace

HICON make_icon(const Icon& icon) {
  // Four bytes for each pixel: a 16 by 16 icon needs at least 1024. A longer buffer passes, and
  // its surplus is never read.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // Read as little-endian 32-bit values, these masks put blue in the first byte of a pixel, then
  // green, red and alpha, which is the order the copy loop writes.
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Rows of 32-bit pixels have no padding, so one index runs through the whole image. A source
  // pixel 10 20 30 ff is stored as 30 20 10 ff.
  for (std::size_t i = 0; i < std::size_t{icon.width} * icon.height; ++i) {
    out[i * 4 + 0] = icon.rgba[i * 4 + 2];  // blue
    out[i * 4 + 1] = icon.rgba[i * 4 + 1];  // green
    out[i * 4 + 2] = icon.rgba[i * 4 + 0];  // red
    out[i * 4 + 3] = icon.rgba[i * 4 + 3];  // alpha
  }
  // The alpha channel decides; the mask is only required to be there.
  HBITMAP mask =
      ::CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  // CreateIconIndirect copies both bitmaps, so they are deleted below whether or not it succeeded;
  // only the icon is left for the caller to destroy.
  HICON made = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(color);
  if (mask != nullptr) ::DeleteObject(mask);
  return made;
}

NOTIFYICONDATAW notify_data(HWND owner, UINT id, const detail::TrayRecord& tray, HICON icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = id;
  // Under version 4 the shell shows the standard tooltip only when NIF_SHOWTIP is set. NIF_ICON is
  // left out for a null icon, so hIcon is then not read.
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon;
  const std::wstring tip = menu_text(tray.tooltip);
  // Counted in UTF-16 units, with one kept for the terminator: szTip holds 128, so at most 127 are
  // copied.
  const std::size_t length = std::min(tip.size(), std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip.data(), length);
  data.szTip[length] = L'\0';
  data.uVersion = NOTIFYICON_VERSION_4;
  return data;
}

// Ids start at 1 because TrackPopupMenuEx returns 0 when nothing was chosen; show_menu undoes the
// shift. The caller destroys the menu.
HMENU build_menu(const std::vector<detail::MenuItemRecord>& items) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::wstring text = menu_text(items[i].text);
    const UINT flags = static_cast<UINT>(MF_STRING | (items[i].enabled ? MF_ENABLED : MF_GRAYED));
    ::AppendMenuW(menu, flags, i + 1, text.c_str());
  }
  return menu;
}

// The selection and context-menu notifications fall to the default: they only open the menu, and
// the raw button messages already report the click.
std::optional<TrayIconEvent> tray_event_of(UINT notification) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  using State = TrayIconEvent::ButtonState;
  const auto click = [](Button button, State state) {
    return TrayIconEvent{.kind = Kind::click, .button = button, .button_state = state};
  };
  const auto double_click = [](Button button) {
    return TrayIconEvent{.kind = Kind::double_click, .button = button, .button_state = State::up};
  };
  switch (notification) {
    case WM_LBUTTONDOWN:
      return click(Button::left, State::down);
    case WM_LBUTTONUP:
      return click(Button::left, State::up);
    case WM_RBUTTONDOWN:
      return click(Button::right, State::down);
    case WM_RBUTTONUP:
      return click(Button::right, State::up);
    case WM_MBUTTONDOWN:
      return click(Button::middle, State::down);
    case WM_MBUTTONUP:
      return click(Button::middle, State::up);
    case WM_LBUTTONDBLCLK:
      return double_click(Button::left);
    case WM_RBUTTONDBLCLK:
      return double_click(Button::right);
    case WM_MBUTTONDBLCLK:
      return double_click(Button::middle);
    case WM_MOUSEMOVE:
      // A move involves no button; left and up merely fill the fields.
      return TrayIconEvent{.kind = Kind::move, .button = Button::left, .button_state = State::up};
    default:
      return std::nullopt;
  }
}

bool opens_menu(UINT notification, bool menu_on_left_click) {
  if (notification == WM_CONTEXTMENU) return true;
  return menu_on_left_click && (notification == NIN_SELECT || notification == NIN_KEYSELECT);
}

// A wparam of 0x0014FF38 gives the anchor (-200, 20); read unsigned, its x would be 65336.
TrayNotification read_notification(WPARAM wparam, LPARAM lparam) {
  // Version 4: the notification in lparam's low word (the icon's id in its high word), the anchor
  // in wparam, as signed coordinates (a monitor left of or above the primary one is negative).
  return TrayNotification{.notification = LOWORD(lparam),
                          .anchor = POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)}};
}

// With a work area from 0 to 1040 the middle is 520: an anchor at y 1060 on an icon from 1045 to
// 1075 puts the menu's bottom edge at 1045. An anchor exactly on the middle opens below.
MenuPlacement menu_placement(POINT anchor, const RECT& icon, const RECT& work_area) {
  MenuPlacement placement{
      .at = {anchor.x, 0}, .flags = TPM_LEFTALIGN | TPM_VERTICAL, .exclude = icon};
  // The taskbar is at the work area's edge: the room is on the other side of the icon.
  if (anchor.y > work_area.top + (work_area.bottom - work_area.top) / 2) {
    placement.at.y = icon.top;
    placement.flags |= TPM_BOTTOMALIGN;
  } else {
    placement.at.y = icon.bottom;
    placement.flags |= TPM_TOPALIGN;
  }
  return placement;
}

// The initialisers rely on the members' declaration order: tray_ is filled before image_, which
// reads the pixels from tray_ because the parameter has been moved from by then.
TrayIcon::TrayIcon(HWND owner, detail::TrayRecord tray, HICON image, NotifyIconFunction notify)
    : owner_(owner),
      tray_(std::move(tray)),
      image_(image != nullptr ? image
             : tray_.icon     ? make_icon(*tray_.icon)
                              : nullptr),
      notify_(notify) {}

// The window and the id are enough to identify the icon. The removal is requested even if add()
// never succeeded, and its result is ignored.
TrayIcon::~TrayIcon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kTrayIconId;
  notify_(NIM_DELETE, &data);
  if (image_ != nullptr) ::DestroyIcon(image_);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data = notify_data(owner_, kTrayIconId, tray_, image_);
  if (!notify_(NIM_ADD, &data)) return false;
  // The version has to be set again after each successful NIM_ADD; read_notification depends on
  // the version 4 message layout.
  notify_(NIM_SETVERSION, &data);
  return true;
}

// Takes ownership of the new picture; null keeps the current one. The old handle is destroyed only
// after the shell has been given the new one, so the same handle must not be passed again.
void TrayIcon::set_image(HICON image) {
  if (image == nullptr) return;
  NOTIFYICONDATAW data = notify_data(owner_, kTrayIconId, tray_, image);
  notify_(NIM_MODIFY, &data);  // refused while the icon is not shown: add() shows it then
  if (image_ != nullptr) ::DestroyIcon(image_);
  image_ = image;
}

// A message yields an event or a menu choice, never both, since those that open the menu report no
// event. When the menu opens, this returns only after it has closed.
TrayIcon::Outcome TrayIcon::on_message(
    WPARAM wparam, LPARAM lparam,
    const std::function<std::vector<detail::MenuItemRecord>()>& items) {
  const TrayNotification notification = read_notification(wparam, lparam);
  Outcome out;
  out.event = tray_event_of(notification.notification);
  // TrackPopupMenuEx runs its own message loop, so this method can be entered again while the menu
  // is open; menu_open_ stops a second menu then.
  if (opens_menu(notification.notification, tray_.menu_on_left_click) && !menu_open_) {
    out.chosen = show_menu(items(), notification.anchor);
  }
  return out;
}

RECT TrayIcon::icon_rect(POINT anchor) const {
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner_;
  icon.uID = kTrayIconId;
  RECT rect{};
  if (SUCCEEDED(::Shell_NotifyIconGetRect(&icon, &rect)) && rect.right > rect.left &&
      rect.bottom > rect.top) {
    return rect;
  }
  // The two halves round differently so that an odd size stays whole: 17 around x 100 gives 92 to
  // 109.
  const int size = system_metric(SM_CXSMICON, window_dpi(owner_));
  return RECT{anchor.x - size / 2, anchor.y - size / 2, anchor.x + (size + 1) / 2,
              anchor.y + (size + 1) / 2};
}

std::optional<std::string> TrayIcon::show_menu(const std::vector<detail::MenuItemRecord>& items,
                                               POINT anchor) {
  HMENU menu = build_menu(items);
  if (menu == nullptr) return std::nullopt;
  const RECT icon = icon_rect(anchor);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromPoint(anchor, MONITOR_DEFAULTTONEAREST), &monitor)) {
    // With the icon as the work area, the anchor's position within the icon decides the side.
    monitor.rcWork = icon;
  }
  const MenuPlacement placement = menu_placement(anchor, icon, monitor.rcWork);
  TPMPARAMS keep_clear{};
  keep_clear.cbSize = sizeof keep_clear;
  keep_clear.rcExclude = placement.exclude;
  // The owner must be the foreground window, or the menu does not close when the user clicks
  // elsewhere.
  ::SetForegroundWindow(owner_);
  menu_open_ = true;
  // TPM_RETURNCMD makes the call return the chosen id, and TPM_NONOTIFY keeps menu notifications
  // from the owner.
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenuEx(menu, placement.flags | TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                         placement.at.x, placement.at.y, owner_, &keep_clear));
  // The empty message posted next is the usual companion of SetForegroundWindow here: without it
  // the next menu may close as soon as it opens.
  menu_open_ = false;
  ::PostMessageW(owner_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  // Zero means dismissed or failed. Id 1 is items[0], looked up in the same list the menu was
  // built from, so changes to the records while it was open do not shift the choice.
  if (chosen == 0 || chosen > items.size()) return std::nullopt;
  return items[chosen - 1].id;
}

}  // namespace framework::win32
