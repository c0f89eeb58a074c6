// The Win32 backend's windows: a top-level window of one class per label, the window actions and
// geometry in physical pixels (the process is per-monitor DPI aware), and the window's events
// reported to the core.
#include <dwmapi.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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

// The frame the user sees: the window's rectangle less the resize borders that Windows keeps
// invisible around it, where the desktop window manager tells them; else the window's rectangle.
RECT visible_frame(HWND window) {
  RECT frame{};
  if (SUCCEEDED(
          ::DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame))) {
    return frame;
  }
  ::GetWindowRect(window, &frame);
  return frame;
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

// Puts the visible frame's top-left corner at (x, y).
void move_frame(HWND window, std::int64_t x, std::int64_t y) {
  RECT outer{};
  ::GetWindowRect(window, &outer);
  const RECT frame = visible_frame(window);
  const auto coordinate = [](std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, -1000000000, 1000000000));
  };
  ::SetWindowPos(window, nullptr, coordinate(x - (frame.left - outer.left)),
                 coordinate(y - (frame.top - outer.top)), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shows the window as a hidden one was asked to come out: maximised, minimised or as it was.
void show(WindowRecord& record) {
  ::ShowWindow(record.window, record.show_command);
  record.show_command = SW_SHOW;
}

}  // namespace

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

  if (big_icon_ == nullptr) big_icon_ = application_icon(SM_CXICON);
  if (small_icon_ == nullptr) small_icon_ = application_icon(SM_CXSMICON);
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  make_slot(record);

  const UINT dpi = window_dpi(window);
  if (config.min_width || config.min_height) {
    record.min_size = PhysicalSize{physical_size(config.min_width.value_or(0), dpi),
                                   physical_size(config.min_height.value_or(0), dpi)};
  }
  set_client_size(window, std::max(physical_size(config.width, dpi), 1U),
                  std::max(physical_size(config.height, dpi), 1U));
  if (config.x && config.y) {
    move_frame(window, physical(*config.x, dpi), physical(*config.y, dpi));
  } else if (config.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT frame = visible_frame(window);
      const RECT& area = monitor.rcWork;
      move_frame(window, area.left + (width_of(area) - width_of(frame)) / 2,
                 area.top + (height_of(area) - height_of(frame)) / 2);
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
  windows_.erase(label);  // `record` is gone from here on
  if (ending_) return;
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
  if (record == nullptr) return std::unexpected(not_found());
  const auto text = support::wide_from_valid_utf8(title);
  if (!text) return std::unexpected(Error{"the window's title is not text"});
  ::SetWindowTextW(record->window, text->c_str());
  return {};
}

// --- Geometry ------------------------------------------------------------------------------------

std::expected<PhysicalPosition, Error> Win32Backend::outer_position(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    const RECT frame = visible_frame(record.window);
    return PhysicalPosition{frame.left, frame.top};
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
  return with_window(label, [](WindowRecord& record) {
    const RECT frame = visible_frame(record.window);
    return PhysicalSize{size_of(width_of(frame)), size_of(height_of(frame))};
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
  return with_window(label, [p](WindowRecord& record) { move_frame(record.window, p.x, p.y); });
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
    record.min_size = size;
    if (!size) return;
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
  return with_window(label, [](WindowRecord& record) {
    return static_cast<double>(window_dpi(record.window)) / kBaseDpi;
  });
}

// --- Window events -------------------------------------------------------------------------------

// Only a shown window that is not minimised moves for the user; the first report of a frame sets
// where it is.
void Win32Backend::frame_changed(WindowRecord& record) {
  if (!::IsWindowVisible(record.window) || ::IsIconic(record.window)) return;
  const RECT frame = visible_frame(record.window);
  const std::optional<RECT> last = std::exchange(record.last_frame, frame);
  auto core = this->core();
  if (!last || !core) return;
  if (last->left != frame.left || last->top != frame.top) {
    core->notify_window_event(record.label, WindowEvent::Kind::moved);
  }
  if (width_of(*last) != width_of(frame) || height_of(*last) != height_of(frame)) {
    core->notify_window_event(record.label, WindowEvent::Kind::resized);
  }
}

LRESULT CALLBACK Win32Backend::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* record = served_by<WindowRecord>(window, message, lparam);
  if (record == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCCREATE) record->window = window;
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
      self.frame_changed(*record);
      break;  // DefWindowProcW sends WM_SIZE and WM_MOVE
    case WM_SIZE:
      fit_slot(*record, false);
      break;
    case WM_GETMINMAXINFO:
      if (record->min_size) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const SIZE extra = non_client(window);
        const auto at_least = [](LONG current, std::uint32_t inner, LONG frame) {
          return static_cast<LONG>(
              std::clamp<std::int64_t>(std::int64_t{inner} + frame, current, 1000000000));
        };
        limits->ptMinTrackSize.x =
            at_least(limits->ptMinTrackSize.x, record->min_size->width, extra.cx);
        limits->ptMinTrackSize.y =
            at_least(limits->ptMinTrackSize.y, record->min_size->height, extra.cy);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the size Windows suggests keeps the logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, width_of(*suggested),
                     height_of(*suggested), SWP_NOZORDER | SWP_NOACTIVATE);
      fit_slot(*record, true);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // The slot's notice on the window's own background.
      ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace framework::win32
