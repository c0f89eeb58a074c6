// The Win32 backend's class, declared for its sources, one per concept: backend.cpp (making and
// ending it, the application's icons, the entry points), loop.cpp (the thread's message loop
// driving the core), window.cpp (the top-level windows: actions, geometry, window events),
// frames.cpp (the frame decisions), dpi.cpp (the scale of windows and monitors), monitors.cpp,
// webview.cpp (the slot a web view fills, and the notice this build shows in it), dialog.cpp and
// message_dialog.cpp (message boxes), tray.cpp and tray_icon.cpp (menus and the tray icon) and
// control.cpp (the tests' control). Private to them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/backends/win32/frames.hpp"
#include "framework/backends/win32/tray_icon.hpp"
#include "framework/backends/win32/win32.hpp"
#include "framework/detail/core.hpp"
#include "framework/detail/desktop_backend.hpp"

namespace framework::win32 {

// Hand-loaded system functions, typed from their declaration: only where a supported Windows may
// lack one; each caller has its fallback. Null when the system has none.
template <class Function>
Function* system_function(const wchar_t* module, const char* name) {
  HMODULE loaded = ::GetModuleHandleW(module);
  if (loaded == nullptr) loaded = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded == nullptr) return nullptr;
  // Through void(*)(), from which any function pointer type may be cast.
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(::GetProcAddress(loaded, name)));
}

// What a window of the backend serves: the object given at its creation, kept in its user data.
template <class Served>
Served* served_by(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Served*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Dots per inch (dpi.cpp): 96 is a scale factor of 1.
inline constexpr UINT kBaseDpi = 96;
UINT system_dpi();
UINT window_dpi(HWND window);
UINT monitor_dpi(HMONITOR monitor);
// GetSystemMetrics at `dpi`.
int system_metric(int index, UINT dpi);
// The borders and caption of a window of `style` and `extended_style` around an empty client
// area at `dpi` (left and top negative).
RECT style_frame(DWORD style, DWORD extended_style, UINT dpi);
// The font for messages at `dpi`; the caller deletes it.
HFONT message_font(UINT dpi);

// Logical pixels: physical ones at a scale of 1.
struct LogicalSize {
  double width = 0;
  double height = 0;
};

class Win32Backend;

// One window: its native window and what stands in its client area, and what the framework knows
// of its document. Main thread only.
struct WindowRecord {
  WindowRecord(Win32Backend* owner_backend, std::string window_label, support::Url first_url)
      : owner(owner_backend), label(std::move(window_label)), url(std::move(first_url)) {}

  Win32Backend* owner = nullptr;
  std::string label;
  HWND window = nullptr;
  UINT dpi = kBaseDpi;       // the window's scale now (WM_DPICHANGED tells a new one)
  HWND notice = nullptr;     // the slot's content in this build (webview.cpp)
  HFONT font = nullptr;      // the notice's, at the window's scale
  HICON big_icon = nullptr;  // the window's icons, at its scale
  HICON small_icon = nullptr;
  support::Url url;                     // the top-level document's
  std::optional<LogicalSize> min_size;  // inner; physical at the window's scale
  int show_command = SW_SHOW;           // how a hidden window comes out when shown (maximised, ...)
  bool shown = false;                   // it has been on screen: the window manager knows its frame
  std::optional<RECT> last_frame;       // for the moved and resized events
};

// A tray icon and the hidden window that owns it (a top-level one: Explorer's "TaskbarCreated"
// is broadcast, and a message-only window hears no broadcast).
struct TrayWindow {
  Win32Backend* owner = nullptr;
  HWND window = nullptr;
  std::optional<std::uint64_t> menu;
  bool pictured = false;  // the tray was given an image: the application's icon shows
  std::unique_ptr<TrayIcon> icon;
};

class Win32Backend final : public detail::DesktopBackend<WindowRecord> {
 public:
  explicit Win32Backend(Options options);
  ~Win32Backend() override;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  // Whether the windows it needs could be made; a backend that answers false shows nothing.
  bool ready() const { return loop_window_ != nullptr; }

  // --- The loop (loop.cpp) ---------------------------------------------------------------------
  Clock& clock() override { return system_clock(); }
  void wake() override;
  void run_loop(detail::Core& core) override;
  void exit(int code) override;

  // --- Windows (window.cpp) --------------------------------------------------------------------
  std::expected<void, Error> create_window(const WebviewWindowBuilder::Blueprint& blueprint,
                                           const support::Url& url) override;
  void destroy_window(std::string_view label) override;
  std::expected<void, Error> act(std::string_view label, detail::WindowAction action) override;
  std::expected<bool, Error> flag(std::string_view label, detail::WindowFlag which) override;
  std::expected<std::string, Error> title(std::string_view label) override;
  std::expected<PhysicalPosition, Error> outer_position(std::string_view label) override;
  std::expected<PhysicalPosition, Error> inner_position(std::string_view label) override;
  std::expected<PhysicalSize, Error> outer_size(std::string_view label) override;
  std::expected<PhysicalSize, Error> inner_size(std::string_view label) override;
  std::expected<void, Error> set_position(std::string_view label, PhysicalPosition p) override;
  std::expected<void, Error> set_size(std::string_view label, PhysicalSize size) override;
  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override;
  std::expected<void, Error> set_min_size(std::string_view label,
                                          std::optional<PhysicalSize> size) override;
  std::expected<double, Error> scale_factor(std::string_view label) override;

  // --- Monitors (monitors.cpp) -----------------------------------------------------------------
  std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) override;
  std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) override;

  // --- The web view's slot (webview.cpp) -------------------------------------------------------
  std::expected<support::Url, Error> url(std::string_view label) override;
  std::expected<void, Error> navigate(std::string_view label, const support::Url& url) override;
  void deliver_event(std::string_view label, const detail::PageEvent& event) override;

  // --- Message dialogs (dialog.cpp) ------------------------------------------------------------
  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override;

  // --- Menus and the tray (tray.cpp) -----------------------------------------------------------
  std::expected<void, Error> create_menu_item(const detail::MenuItemRecord& item) override;
  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items) override;
  std::expected<void, Error> create_tray(const detail::TrayRecord& tray) override;
  std::expected<void, Error> set_menu_item_text(std::uint64_t item, std::string_view text) override;

  // --- For Control -----------------------------------------------------------------------------
  HWND tray_window(std::string_view id) const {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second->window;
  }

 private:
  // --- The loop (loop.cpp) ---------------------------------------------------------------------
  // Runs what the core has due and sets the timer for what comes next; main thread.
  void pump();
  static LRESULT CALLBACK loop_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // --- Windows (window.cpp) --------------------------------------------------------------------
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The frame the user sees of the window, in physical pixels; also before it is shown.
  RECT frame(const WindowRecord& record) const;
  FrameInsets insets(const WindowRecord& record) const;
  // Puts the window's frame's top-left corner at (x, y).
  void move_frame(const WindowRecord& record, std::int64_t x, std::int64_t y) const;
  // Shows the window as a hidden one was asked to come out, on a monitor.
  void show(WindowRecord& record) const;
  // The window's icons at its scale.
  void set_icons(WindowRecord& record) const;
  // Tells the core of a move or resize of a shown window.
  void frame_changed(WindowRecord& record);
  // The window's end: its record and what it holds go, and the core hears of it.
  void forget(WindowRecord& record);

  // --- The web view's slot (webview.cpp) -------------------------------------------------------
  // Fills the new window's client area: the notice that this build shows no web pages.
  static void make_slot(WindowRecord& record);
  // Lays the slot's content over the client area, in the font of the window's scale.
  static void fit_slot(WindowRecord& record, bool scale_changed);

  // --- Menus and the tray (tray.cpp) -----------------------------------------------------------
  static LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The items of `menu` as they read now.
  std::vector<detail::MenuItemRecord> menu_items(std::optional<std::uint64_t> menu) const;

  // --- Making it (backend.cpp) -----------------------------------------------------------------
  static void register_classes();

  // --- Icons (backend.cpp): the application's, for the windows and the tray --------------------
  // The application's icon at the size of `metric` (SM_CXICON, SM_CXSMICON) at `dpi`: the
  // executable's own (its resource 1, which stands for the application's icon at every size the
  // shell asks for) scaled down from the nearest larger size it has, else the application's
  // default icon's pixels; null when there is neither. The caller destroys it.
  HICON application_icon(int metric, UINT dpi) const;

  const Options options_;
  const DWORD thread_;                    // the thread the windows belong to
  HWND loop_window_ = nullptr;            // message-only: wakes and the core's timer
  std::atomic<bool> wake_posted_{false};  // set by a posted wake, cleared by every pump
  bool modal_loops_ended_ = false;        // the exit has ended the thread's modal loops
  std::map<std::uint64_t, detail::MenuItemRecord> items_;
  std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;
  std::map<std::string, std::unique_ptr<TrayWindow>, std::less<>> trays_;
};

}  // namespace framework::win32
