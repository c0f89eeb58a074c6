// The Win32 backend: making and ending it, the application's icon, and the entry points that make
// the backend (the opener, languages and single instance are the platform's defaults).
#include "framework/backends/win32/backend.hpp"

#include <commctrl.h>

#include <memory>
#include <utility>
#include <vector>

#include "support/development_ca.hpp"
#include "support/text_win32.hpp"

namespace framework::win32 {
namespace {

// The executable's own icon, when it has one, is its resource 1 (the shell shows the file with it).
constexpr WORD kExecutableIcon = 1;

}  // namespace

Win32Backend::Win32Backend(Options options)
    : DesktopBackend(options.user_services), options_(options), thread_(::GetCurrentThreadId()) {
  register_classes();
  loop_window_ = ::CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ::GetModuleHandleW(nullptr), this);
}

Win32Backend::~Win32Backend() {
  // The icons leave the notification area first, while the windows they name exist: an icon
  // whose window is gone stays there until the pointer passes over it.
  for (auto& [id, tray] : trays_) tray->icon.reset();
  // Windows belong to their thread: off it, they and their records are left to the process's end,
  // their procedures made inert first, so that no window reports its end to a core.
  const bool own_thread = ::GetCurrentThreadId() == thread_;
  std::vector<HWND> windows;
  for (auto& [label, record] : windows_) windows.push_back(record->window);
  for (auto& [id, tray] : trays_) windows.push_back(tray->window);
  if (loop_window_ != nullptr) windows.push_back(loop_window_);
  for (HWND window : windows) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (own_thread) ::DestroyWindow(window);
  }
  if (!own_thread) {
    for (auto& [label, record] : windows_) (void)record.release();
    for (auto& [id, tray] : trays_) (void)tray.release();
    return;
  }
  for (auto& [label, record] : windows_) {
    if (record->font != nullptr) ::DeleteObject(record->font);
    for (HICON icon : {record->big_icon, record->small_icon}) {
      if (icon != nullptr) ::DestroyIcon(icon);
    }
  }
}

void Win32Backend::register_classes() {
  const auto add = [](const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    // The system cursors are numbered resources; the A and W names are the same number.
    window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<const wchar_t*>(IDC_ARROW));
    window_class.hbrBackground = background;
    window_class.lpszClassName = name;
    // A second backend in the process finds them registered by the first.
    ::RegisterClassExW(&window_class);
  };
  add(kWindowClass, &window_procedure, ::GetSysColorBrush(COLOR_WINDOW));
  add(kLoopClass, &loop_procedure, nullptr);
  add(kTrayClass, &tray_procedure, nullptr);
}

// --- Icons ---------------------------------------------------------------------------------------

HICON Win32Backend::application_icon(int metric, UINT dpi) const {
  const int size = system_metric(metric, dpi);
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  // Scaled down from the nearest larger size the icon has, never up from a smaller one. The
  // toolchain's import library lacks the function: it comes from the common controls the
  // manifest names; without it, the system's choice of the sizes the icon has.
  static const auto scaled_down =
      system_function<decltype(::LoadIconWithScaleDown)>(L"comctl32.dll", "LoadIconWithScaleDown");
  HICON icon = nullptr;
  if (scaled_down != nullptr &&
      SUCCEEDED(scaled_down(module, MAKEINTRESOURCEW(kExecutableIcon), size, size, &icon))) {
    return icon;
  }
  icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(kExecutableIcon), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
  if (icon != nullptr) return icon;
  auto core = this->core();
  if (core && core->context().default_window_icon) {
    return make_icon(*core->context().default_window_icon);
  }
  return nullptr;
}

// --- Entry points --------------------------------------------------------------------------------

std::shared_ptr<detail::Backend> make_backend(Options options) {
  return std::make_shared<Win32Backend>(options);
}

std::expected<std::shared_ptr<detail::Backend>, Error> make_desktop_backend() {
  if (support::development_setting("BRAMBLETON_BACKEND") == "headless") return nullptr;
  ::SetLastError(0);
  auto backend = std::make_shared<Win32Backend>(Options{});
  if (!backend->ready()) {
    return std::unexpected(Error{support::last_error_text("the desktop's windows cannot be made")});
  }
  return backend;
}

}  // namespace framework::win32
