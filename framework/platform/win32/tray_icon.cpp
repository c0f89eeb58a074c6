// Shell_NotifyIconW with its icon, tooltip and popup menu, the menu opened by TrackPopupMenu.
#include "framework/platform/win32/tray_icon.hpp"

#include <windowsx.h>

#include <algorithm>
#include <cwchar>

#include "support/text_win32.hpp"

namespace framework::win32 {
namespace {

// Puts an icon with a tooltip and a popup menu in the notification area and turns the shell's
// messages about it into events and menu choices. TrayIcon::create makes the picture and adds the
// icon; on_message then translates each notification and, when one opens the menu, stays in
// show_menu until the menu closes. The menu is built from items_ at each opening, so that vector
// is the one place where item texts are kept. The destructor takes the icon out of the area before
// it destroys the picture.
std::wstring menu_text(std::string_view text) {
  // A menu item's text is a C string; a text that cannot be one shows as written by the
  // replacement of what it cannot show.
  auto wide = support::wide_from_valid_utf8(text);
  return wide ? *wide : std::wstring(1, L'\xfffd');
}

}  // namespace

HICON make_icon(const Icon& icon) {
  // The product is computed in size_t: a 16 by 16 icon needs 16 * 16 * 4 = 1024 bytes. Fewer are
  // refused, as the copy loop would read past the end; extra bytes are ignored.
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
  // On a little-endian machine these masks mean blue, green, red, alpha in memory, the order the
  // copy loop writes.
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
  // CreateIconIndirect copies both bitmaps, so they are deleted below whether or not the icon was
  // made.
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
  // Under version 4 the shell shows the plain tooltip only when NIF_SHOWTIP is set.
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon;
  const std::wstring tip = menu_text(tray.tooltip);
  // One place is kept for the terminator: szTip holds 128 characters, so a tip of 200 is cut to
  // 127.
  const std::size_t length = std::min(tip.size(), std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip.data(), length);
  data.szTip[length] = L'\0';
  // NIM_ADD does not read the version; it is set here because add passes the same record to
  // NIM_SETVERSION.
  data.uVersion = NOTIFYICON_VERSION_4;
  return data;
}

// Command ids start at 1 because TrackPopupMenu returns 0 when nothing was chosen; show_menu takes
// the 1 off again. The caller destroys the menu.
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
      // A move concerns no button, so left and up are only fillers here.
      return TrayIconEvent{.kind = Kind::move, .button = Button::left, .button_state = State::up};
    // WM_CONTEXTMENU and NIN_SELECT end here too: they report no event, though on_message may open
    // the menu for them.
    default:
      return std::nullopt;
  }
}

bool opens_menu(UINT notification, bool menu_on_left_click) {
  if (notification == WM_CONTEXTMENU) return true;
  return menu_on_left_click && (notification == NIN_SELECT || notification == NIN_KEYSELECT);
}

std::expected<std::unique_ptr<TrayIcon>, Error> TrayIcon::create(
    HWND owner, const detail::TrayRecord& tray, std::vector<detail::MenuItemRecord> items,
    HICON image) {
  // A given image wins over the record's pixels. With neither, or when make_icon fails, the icon
  // is null and is added without a picture.
  HICON icon = image != nullptr ? image : tray.icon ? make_icon(*tray.icon) : nullptr;
  // From here the object owns the picture, so a failed add still destroys it, a caller's image
  // included.
  std::unique_ptr<TrayIcon> made(new TrayIcon(owner, tray, std::move(items), icon));
  if (!made->add()) {
    made->owner_ = nullptr;  // nothing to remove
    return std::unexpected(Error{"cannot add the tray icon to the notification area"});
  }
  return made;
}

TrayIcon::TrayIcon(HWND owner, detail::TrayRecord tray, std::vector<detail::MenuItemRecord> items,
                   HICON icon)
    : owner_(owner), tray_(std::move(tray)), items_(std::move(items)), icon_(icon) {}

TrayIcon::~TrayIcon() {
  if (owner_ != nullptr) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = kTrayIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data = notify_data(owner_, kTrayIconId, tray_, icon_);
  // The version has to be set after every NIM_ADD, also when the owner adds the icon again;
  // on_message relies on the version-4 layout of lparam.
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

std::expected<void, Error> TrayIcon::set_item_text(std::uint64_t key, std::string_view text) {
  // Should two items share a key, the first one is changed.
  const auto item = std::ranges::find(items_, key, &detail::MenuItemRecord::key);
  if (item == items_.end()) return std::unexpected(Error{"menu item not found"});
  item->text = std::string(text);  // the menu is built anew each time it opens
  return {};
}

TrayMessage TrayIcon::on_message(WPARAM /*wparam*/, LPARAM lparam) {
  // Version 4: the notification is in the low word of lparam, the icon's id in the high word.
  const UINT notification = LOWORD(lparam);
  TrayMessage out;
  out.event = tray_event_of(notification);
  // TrackPopupMenu dispatches messages while the menu is open, so this method can be entered again
  // from inside show_menu; menu_open_ then stops a second menu, while the event is still reported.
  if (opens_menu(notification, tray_.menu_on_left_click) && !menu_open_) out.chosen = show_menu();
  return out;
}

std::optional<std::string> TrayIcon::show_menu() {
  HMENU menu = build_menu(items_);
  if (menu == nullptr) return std::nullopt;
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // The owner must be the foreground window, or the menu does not close when the user clicks
  // elsewhere.
  ::SetForegroundWindow(owner_);
  menu_open_ = true;
  // TPM_RETURNCMD makes the call return the chosen id, and TPM_NONOTIFY keeps the owner from
  // getting menu notifications as well.
  const UINT chosen =
      static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                         cursor.x, cursor.y, 0, owner_, nullptr));
  // The empty message posted next makes the owner's thread go round its message loop, which a
  // notification-area menu needs to close properly the next time it is shown.
  menu_open_ = false;
  ::PostMessageW(owner_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  // 0 means the menu was closed without a choice; id 3 is items_[2]. The index still fits after
  // the wait, since items_ keeps its size and order and only texts change.
  if (chosen == 0 || chosen > items_.size()) return std::nullopt;
  return items_[chosen - 1].id;
}

}  // namespace framework::win32
