// The Win32 backend's class, declared for its sources, one per concept: backend.cpp (making it,
// the desktop services, the entry points), loop.cpp (the thread's message loop driving the core),
// window.cpp (the top-level windows: actions, geometry, window events), dpi.cpp (the scale of
// windows and monitors), monitors.cpp, webview.cpp (the slot a web view fills, and the notice this
// build shows in it), dialog.cpp (message boxes), tray.cpp (menus and the tray icon) and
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
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/backends/win32/win32.hpp"
#include "framework/detail/core.hpp"
#include "framework/platform/win32/tray_icon.hpp"

namespace framework::win32 {

// The classes of the backend's own windows: the loop's (message-only) and the tray icons' owners.
inline constexpr wchar_t kLoopClass[] = L"framework.loop";
inline constexpr wchar_t kTrayClass[] = L"framework.tray";

inline Error not_found() {
  return Error{"window not found"};
}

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
// The font for messages at `dpi`; the caller deletes it.
HFONT message_font(UINT dpi);

class Win32Backend;

// One window: its native window and what stands in its client area, and what the framework knows
// of its document. Main thread only.
struct WindowRecord {
  WindowRecord(Win32Backend* owner_backend, std::string window_label, support::Url first_url)
      : owner(owner_backend), label(std::move(window_label)), url(std::move(first_url)) {}

  Win32Backend* owner = nullptr;
  std::string label;
  HWND window = nullptr;
  HWND notice = nullptr;                 // the slot's content in this build (webview.cpp)
  HFONT font = nullptr;                  // the notice's, at the window's scale
  support::Url url;                      // the top-level document's
  std::optional<PhysicalSize> min_size;  // inner, physical pixels
  int show_command = SW_SHOW;      // how a hidden window comes out when shown (maximised, ...)
  std::optional<RECT> last_frame;  // for the moved and resized events
};

// A tray icon and the hidden window that owns it (a top-level one: Explorer's "TaskbarCreated"
// is broadcast, and a message-only window hears no broadcast).
struct TrayWindow {
  Win32Backend* owner = nullptr;
  HWND window = nullptr;
  std::unique_ptr<TrayIcon> icon;
};

class Win32Backend final : public detail::Backend {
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

  // --- Desktop services (backend.cpp) ----------------------------------------------------------
  std::expected<void, Error> register_url_schemes(
      const detail::SchemeRegistration& registration) override;
  bool guards_single_instance() const override { return options_.guards_single_instance; }

  // --- Look-ups, also for Control ---------------------------------------------------------------
  WindowRecord* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Runs `fn` on the live window `label` and answers its result, or "window not found".
  template <class F>
  auto with_window(std::string_view label, F&& fn)
      -> std::expected<std::invoke_result_t<F&, WindowRecord&>, Error> {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    if constexpr (std::is_void_v<std::invoke_result_t<F&, WindowRecord&>>) {
      fn(*record);
      return {};
    } else {
      return fn(*record);
    }
  }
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
  // Tells the core of a move or resize of a shown window.
  void frame_changed(WindowRecord& record);
  // The window's end: the record goes, and the core hears of it unless the backend is ending.
  void forget(WindowRecord& record);

  // --- The web view's slot (webview.cpp) -------------------------------------------------------
  // Fills the new window's client area: the notice that this build shows no web pages.
  static void make_slot(WindowRecord& record);
  // Lays the slot's content over the client area, in the font of the window's scale.
  static void fit_slot(WindowRecord& record, bool scale_changed);

  // --- Menus and the tray (tray.cpp) -----------------------------------------------------------
  static LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // --- Making it (backend.cpp) -----------------------------------------------------------------
  static void register_classes();

  // --- Icons (backend.cpp): the application's, for the windows and the tray --------------------
  // The executable's own icon (its resource 1, which stands for the application's icon at every
  // size the shell asks for) at the system's size for `metric` (SM_CXICON, SM_CXSMICON), or null
  // when it has none; the caller destroys it.
  static HICON executable_icon(int metric);
  // The same, else the application's default icon's pixels.
  HICON application_icon(int metric) const;

  const Options options_;
  const DWORD thread_;                    // the thread the windows belong to
  HWND loop_window_ = nullptr;            // message-only: wakes and the core's timer
  std::atomic<bool> wake_posted_{false};  // one wake at most waits in the queue
  bool ending_ = false;                   // the destructor runs: windows go without reports
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  HICON big_icon_ = nullptr;  // the windows' icons, made with the first window
  HICON small_icon_ = nullptr;
  std::map<std::uint64_t, detail::MenuItemRecord> items_;
  std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;
  std::map<std::string, std::unique_ptr<TrayWindow>, std::less<>> trays_;
};

}  // namespace framework::win32
