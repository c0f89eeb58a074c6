// The Win32 backend's windows: top-level windows of one class, one for each label; the window
// actions and geometry in physical pixels (the process is per-monitor DPI aware), the minimum size
// kept in logical pixels and applied at the window's scale now, and the window's events reported
// to the core.
#include <dwmapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "framework/backends/win32/backend.hpp"
#include "support/text_win32.hpp"

namespace framework::win32 {

using detail::WindowAction;
using detail::WindowFlag;

namespace {

DWORD style_of(const WindowConfig& config) {
  if (!config.decorations) return WS_POPUP | WS_CLIPCHILDREN;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// Physical pixels for logical ones at `dpi`.
int physical(double logical, UINT dpi) {
  const double value = std::round(logical * dpi / kBaseDpi);
  return static_cast<int>(std::clamp(value, -1e9, 1e9));
}
std::uint32_t physical_size(double logical, UINT dpi) {
  return static_cast<std::uint32_t>(std::max(physical(logical, dpi), 0));
}

LONG width_of(const RECT& rect) {
  return rect.right - rect.left;
}
LONG height_of(const RECT& rect) {
  return rect.bottom - rect.top;
}
std::uint32_t size_of(LONG length) {
  return static_cast<std::uint32_t>(std::max<LONG>(length, 0));
}

// The frame the desktop window manager reports for the window; nothing without one (Wine).
std::optional<RECT> reported_frame(HWND window) {
  RECT frame{};
  if (FAILED(::DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame))) {
    return std::nullopt;
  }
  return frame;
}

RECT window_rect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

// The style bits that say what a window looks like, not what state it is in.
DWORD look_of(HWND window) {
  constexpr DWORD kStateBits = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED;
  return static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) & ~kStateBits;
}
DWORD extended_look_of(HWND window) {
  return static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
}

// What the window adds around its client area: borders and title bar.
SIZE non_client(HWND window) {
  RECT outer{};
  RECT client{};
  ::GetWindowRect(window, &outer);
  ::GetClientRect(window, &client);
  return SIZE{width_of(outer) - width_of(client), height_of(outer) - height_of(client)};
}

void set_client_size(HWND window, std::uint32_t width, std::uint32_t height) {
  const SIZE extra = non_client(window);
  const auto outer = [](std::uint32_t inner, LONG frame) {
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{inner} + frame, 1000000000));
  };
  ::SetWindowPos(window, nullptr, 0, 0, outer(width, extra.cx), outer(height, extra.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// --- Frames, showing and icons -------------------------------------------------------------------

FrameInsets Win32Backend::insets(const WindowRecord& record) const {
  FrameFacts facts{.reported = reported_frame(record.window), .shown = record.shown};
  // Not shown yet, the window manager reports the whole rectangle as frame; the window will have
  // the invisible borders of its style at its scale.
  if (facts.reported && !facts.shown) {
    const DWORD look = look_of(record.window);
    const DWORD extended_look = extended_look_of(record.window);
    for (const auto& [label, other] : windows_) {
      if (other.get() == &record || !other->shown || other->dpi != record.dpi ||
          !::IsWindowVisible(other->window) || ::IsIconic(other->window) ||
          ::IsZoomed(other->window) || look_of(other->window) != look ||
          extended_look_of(other->window) != extended_look) {
        continue;
      }
      if (auto drawn = reported_frame(other->window)) {
        facts.alike = insets_between(window_rect(other->window), *drawn);
        break;
      }
    }
    facts.style_frame = style_frame(look, extended_look, record.dpi);
    facts.visible_border = system_metric(SM_CXBORDER, record.dpi);
    facts.caption = (look & WS_CAPTION) == WS_CAPTION;
  }
  return insets_of(window_rect(record.window), facts);
}

RECT Win32Backend::frame(const WindowRecord& record) const {
  return frame_of(window_rect(record.window), insets(record));
}

void Win32Backend::move_frame(const WindowRecord& record, std::int64_t x, std::int64_t y) const {
  const auto coordinate = [](std::int64_t value) {
    return static_cast<LONG>(std::clamp<std::int64_t>(value, -1000000000, 1000000000));
  };
  const POINT corner = window_corner_for(POINT{coordinate(x), coordinate(y)}, insets(record));
  ::SetWindowPos(record.window, nullptr, corner.x, corner.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Backend::show(WindowRecord& record) const {
  // Windows moves shown windows off a monitor that goes away, not hidden ones: a window hidden
  // in the tray before its monitor was unplugged would come out where nobody can see it.
  if (!::IsWindowVisible(record.window) && !::IsIconic(record.window)) {
    const RECT placed = frame(record);
    MONITORINFO nearest{};
    nearest.cbSize = sizeof nearest;
    if (::MonitorFromRect(&placed, MONITOR_DEFAULTTONULL) == nullptr &&
        ::GetMonitorInfoW(::MonitorFromRect(&placed, MONITOR_DEFAULTTONEAREST), &nearest)) {
      const POINT corner = corner_within(placed, nearest.rcWork);
      move_frame(record, corner.x, corner.y);
    }
  }
  ::ShowWindow(record.window, record.show_command);
  record.show_command = SW_SHOW;
}

void Win32Backend::set_icons(WindowRecord& record) const {
  for (auto [which, metric, held] :
       {std::tuple{WPARAM{ICON_BIG}, SM_CXICON, &record.big_icon},
        std::tuple{WPARAM{ICON_SMALL}, SM_CXSMICON, &record.small_icon}}) {
    HICON icon = application_icon(metric, record.dpi);
    if (icon == nullptr) continue;
    ::SendMessageW(record.window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    if (*held != nullptr) ::DestroyIcon(*held);
    *held = icon;
  }
}

// --- Making and destroying -----------------------------------------------------------------------

std::expected<void, Error> Win32Backend::create_window(
    const WebviewWindowBuilder::Blueprint& blueprint, const support::Url& url) {
  const WindowConfig& config = blueprint.config;
  if (windows_.contains(config.label)) {
    return std::unexpected(Error{"a window with label `" + config.label + "` already exists"});
  }
  const auto title = support::wide_from_valid_utf8(config.title);
  if (!title) return std::unexpected(Error{"the window's title is not text"});
  auto owned = std::make_unique<WindowRecord>(this, config.label, url);
  WindowRecord& record = *owned;
  // Made hidden wherever Windows puts a new window, then sized at that monitor's scale.
  const HWND window = ::CreateWindowExW(0, kWindowClass, title->c_str(), style_of(config),
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                        nullptr, nullptr, ::GetModuleHandleW(nullptr), &record);
  if (window == nullptr) {
    return std::unexpected(Error{support::last_error_text("cannot create the window")});
  }
  windows_.emplace(config.label, std::move(owned));

  set_icons(record);
  make_slot(record);

  const UINT dpi = record.dpi;
  if (config.min_width || config.min_height) {
    record.min_size =
        LogicalSize{.width = config.min_width.value_or(0), .height = config.min_height.value_or(0)};
  }
  set_client_size(window, std::max(physical_size(config.width, dpi), 1U),
                  std::max(physical_size(config.height, dpi), 1U));
  if (config.x && config.y) {
    move_frame(record, physical(*config.x, dpi), physical(*config.y, dpi));
  } else if (config.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT placed = frame(record);
      const RECT& area = monitor.rcWork;
      move_frame(record, area.left + (width_of(area) - width_of(placed)) / 2,
                 area.top + (height_of(area) - height_of(placed)) / 2);
    }
  }
  record.show_command = config.maximized ? SW_SHOWMAXIMIZED
                        : config.focus   ? SW_SHOW
                                         : SW_SHOWNOACTIVATE;
  if (config.visible) show(record);
  return {};
}

void Win32Backend::destroy_window(std::string_view label) {
  if (WindowRecord* record = find(label)) ::DestroyWindow(record->window);
}

void Win32Backend::forget(WindowRecord& record) {
  const std::string label = record.label;
  if (record.font != nullptr) ::DeleteObject(record.font);
  for (HICON icon : {record.big_icon, record.small_icon}) {
    if (icon != nullptr) ::DestroyIcon(icon);
  }
  windows_.erase(label);  // `record` is gone from here on
  if (auto core = this->core()) core->window_destroyed(label);
}

// --- Actions and state ---------------------------------------------------------------------------

std::expected<void, Error> Win32Backend::act(std::string_view label, WindowAction action) {
  return with_window(label, [&](WindowRecord& record) {
    const HWND window = record.window;
    const bool visible = ::IsWindowVisible(window) != FALSE;
    // A hidden window keeps a wish to come out maximised or minimised for when it is shown.
    switch (action) {
      case WindowAction::show:
        show(record);
        break;
      case WindowAction::hide:
        ::ShowWindow(window, SW_HIDE);
        break;
      case WindowAction::set_focus:
        if (!visible) show(record);
        ::SetForegroundWindow(window);
        break;
      case WindowAction::unminimize:
        if (visible && ::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
        if (!visible) record.show_command = ::IsIconic(window) ? SW_SHOWNORMAL : SW_SHOW;
        break;
      case WindowAction::minimize:
        if (visible)
          ::ShowWindow(window, SW_MINIMIZE);
        else
          record.show_command = SW_SHOWMINIMIZED;
        break;
      case WindowAction::maximize:
        if (visible)
          ::ShowWindow(window, SW_MAXIMIZE);
        else
          record.show_command = SW_SHOWMAXIMIZED;
        break;
      case WindowAction::unmaximize:
        if (visible && ::IsZoomed(window)) ::ShowWindow(window, SW_RESTORE);
        if (!visible && record.show_command == SW_SHOWMAXIMIZED) record.show_command = SW_SHOW;
        break;
      case WindowAction::start_dragging: {
        // The system's move loop, as a press on the title bar starts it, once the command that
        // asked for it has been answered; it follows the button held down now.
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::ReleaseCapture();
        ::PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        break;
      }
      case WindowAction::close:
        if (auto core = this->core()) core->request_close(record.label);
        break;
      case WindowAction::destroy:
        ::DestroyWindow(window);
        break;
    }
  });
}

std::expected<bool, Error> Win32Backend::flag(std::string_view label, WindowFlag which) {
  return with_window(label, [which](WindowRecord& record) {
    const HWND window = record.window;
    const bool visible = ::IsWindowVisible(window) != FALSE;
    switch (which) {
      case WindowFlag::visible:
        return visible;
      case WindowFlag::minimized:
        return ::IsIconic(window) != FALSE || (!visible && record.show_command == SW_SHOWMINIMIZED);
      case WindowFlag::maximized:
        return ::IsZoomed(window) != FALSE || (!visible && record.show_command == SW_SHOWMAXIMIZED);
      case WindowFlag::focused:
        return ::GetForegroundWindow() == window;
    }
    return false;
  });
}

std::expected<std::string, Error> Win32Backend::title(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(record.window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(record.window, text.data(), static_cast<int>(text.size()))));
    return support::utf8_from_wide(text, support::IllFormed::replace);
  });
}

std::expected<void, Error> Win32Backend::set_title(std::string_view label, std::string_view title) {
  WindowRecord* record = find(label);
  if (record == nullptr) return std::unexpected(detail::window_not_found());
  const auto text = support::wide_from_valid_utf8(title);
  if (!text) return std::unexpected(Error{"the window's title is not text"});
  ::SetWindowTextW(record->window, text->c_str());
  return {};
}

// --- Geometry ------------------------------------------------------------------------------------

std::expected<PhysicalPosition, Error> Win32Backend::outer_position(std::string_view label) {
  return with_window(label, [this](WindowRecord& record) {
    const RECT placed = frame(record);
    return PhysicalPosition{placed.left, placed.top};
  });
}

std::expected<PhysicalPosition, Error> Win32Backend::inner_position(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    POINT origin{0, 0};
    ::ClientToScreen(record.window, &origin);
    return PhysicalPosition{origin.x, origin.y};
  });
}

std::expected<PhysicalSize, Error> Win32Backend::outer_size(std::string_view label) {
  return with_window(label, [this](WindowRecord& record) {
    const RECT placed = frame(record);
    return PhysicalSize{size_of(width_of(placed)), size_of(height_of(placed))};
  });
}

std::expected<PhysicalSize, Error> Win32Backend::inner_size(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    RECT client{};
    ::GetClientRect(record.window, &client);
    return PhysicalSize{size_of(width_of(client)), size_of(height_of(client))};
  });
}

std::expected<void, Error> Win32Backend::set_position(std::string_view label, PhysicalPosition p) {
  return with_window(label, [this, p](WindowRecord& record) { move_frame(record, p.x, p.y); });
}

std::expected<void, Error> Win32Backend::set_size(std::string_view label, PhysicalSize size) {
  return with_window(label, [size](WindowRecord& record) {
    set_client_size(record.window, std::max<std::uint32_t>(size.width, 1),
                    std::max<std::uint32_t>(size.height, 1));
  });
}

std::expected<void, Error> Win32Backend::set_min_size(std::string_view label,
                                                      std::optional<PhysicalSize> size) {
  return with_window(label, [size](WindowRecord& record) {
    // Kept in logical pixels, so that the minimum keeps its size for the user on a monitor of
    // another scale.
    if (!size) {
      record.min_size.reset();
      return;
    }
    const double logical_per_physical = static_cast<double>(kBaseDpi) / record.dpi;
    record.min_size = LogicalSize{.width = size->width * logical_per_physical,
                                  .height = size->height * logical_per_physical};
    // A window smaller than its new minimum grows to it, as a resize by the user would.
    RECT client{};
    ::GetClientRect(record.window, &client);
    const std::uint32_t width = std::max(size_of(width_of(client)), size->width);
    const std::uint32_t height = std::max(size_of(height_of(client)), size->height);
    if (width != size_of(width_of(client)) || height != size_of(height_of(client))) {
      set_client_size(record.window, width, height);
    }
  });
}

std::expected<double, Error> Win32Backend::scale_factor(std::string_view label) {
  return with_window(
      label, [](WindowRecord& record) { return static_cast<double>(record.dpi) / kBaseDpi; });
}

// --- Window events -------------------------------------------------------------------------------

// Only a shown window that is not minimised moves for the user; the first report of a frame sets
// where it is.
void Win32Backend::frame_changed(WindowRecord& record) {
  if (!::IsWindowVisible(record.window) || ::IsIconic(record.window)) return;
  const RECT placed = frame(record);
  const std::optional<RECT> last = std::exchange(record.last_frame, placed);
  auto core = this->core();
  if (!last || !core) return;
  if (last->left != placed.left || last->top != placed.top) {
    core->notify_window_event(record.label, WindowEvent::Kind::moved);
  }
  if (width_of(*last) != width_of(placed) || height_of(*last) != height_of(placed)) {
    core->notify_window_event(record.label, WindowEvent::Kind::resized);
  }
}

LRESULT CALLBACK Win32Backend::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* record = served_by<WindowRecord>(window, message, lparam);
  if (record == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCCREATE) {
    record->window = window;
    record->dpi = window_dpi(window);
  }
  Win32Backend& self = *record->owner;
  switch (message) {
    case WM_CLOSE:
      // The core decides, and destroys through destroy_window.
      if (auto core = self.core()) core->request_close(record->label);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      self.forget(*record);
      break;
    case WM_ACTIVATE:
      if (auto core = self.core()) {
        core->notify_window_event(record->label, LOWORD(wparam) == WA_INACTIVE
                                                     ? WindowEvent::Kind::unfocused
                                                     : WindowEvent::Kind::focused);
      }
      break;
    case WM_WINDOWPOSCHANGED:
      if ((reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_SHOWWINDOW) != 0) {
        record->shown = true;
      }
      self.frame_changed(*record);
      break;  // DefWindowProcW sends WM_SIZE and WM_MOVE
    case WM_SIZE:
      fit_slot(*record, false);
      break;
    case WM_GETMINMAXINFO:
      if (record->min_size) {
        // The minimum at the window's scale now, around the frame the window has now.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const SIZE extra = non_client(window);
        const auto at_least = [dpi = record->dpi](LONG current, double inner, LONG frame) {
          return static_cast<LONG>(std::clamp<std::int64_t>(
              std::int64_t{physical_size(inner, dpi)} + frame, current, 1000000000));
        };
        limits->ptMinTrackSize.x =
            at_least(limits->ptMinTrackSize.x, record->min_size->width, extra.cx);
        limits->ptMinTrackSize.y =
            at_least(limits->ptMinTrackSize.y, record->min_size->height, extra.cy);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale, or its scale changed: the minimum, the icons and the
      // notice's font follow the new scale, and the size Windows suggests keeps the logical size.
      record->dpi = LOWORD(wparam) != 0 ? LOWORD(wparam) : window_dpi(window);
      self.set_icons(*record);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, width_of(*suggested),
                     height_of(*suggested), SWP_NOZORDER | SWP_NOACTIVATE);
      fit_slot(*record, true);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // The slot's notice in the system's window colours, which a high-contrast theme sets (white
      // on black, say): its text would otherwise stay black on the black background.
      const auto context = reinterpret_cast<HDC>(wparam);
      ::SetTextColor(context, ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(context, ::GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace framework::win32
