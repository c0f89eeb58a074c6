// The Win32 backend: making and ending it, the application's icon, the desktop services (URL
// schemes; the opener, languages and single instance are the platform's defaults), and the entry
// points that make the backend.
#include "framework/backends/win32/backend.hpp"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "support/environment.hpp"

namespace framework::win32 {
namespace {

// The executable's own icon, when it has one, is its resource 1 (the shell shows the file with it).
constexpr WORD kExecutableIcon = 1;

}  // namespace

Win32Backend::Win32Backend(Options options) : options_(options), thread_(::GetCurrentThreadId()) {
  register_classes();
  loop_window_ = ::CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ::GetModuleHandleW(nullptr), this);
}

Win32Backend::~Win32Backend() {
  ending_ = true;
  // Windows belong to their thread: off it, they and their records are left to the process's end,
  // their procedures made inert first.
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
  }
  if (big_icon_ != nullptr) ::DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) ::DestroyIcon(small_icon_);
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

HICON Win32Backend::executable_icon(int metric) {
  const int size = ::GetSystemMetrics(metric);
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(kExecutableIcon), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR));
}

HICON Win32Backend::application_icon(int metric) const {
  if (HICON own = executable_icon(metric)) return own;
  auto core = this->core();
  if (core && core->context().default_window_icon) {
    return make_icon(*core->context().default_window_icon);
  }
  return nullptr;
}

// --- Desktop services ----------------------------------------------------------------------------

std::expected<void, Error> Win32Backend::register_url_schemes(
    const detail::SchemeRegistration& registration) {
  if (!options_.registers_url_schemes) return {};
  return detail::Backend::register_url_schemes(registration);
}

// --- Entry points --------------------------------------------------------------------------------

std::shared_ptr<detail::Backend> make_backend(Options options) {
  return std::make_shared<Win32Backend>(options);
}

std::shared_ptr<detail::Backend> make_desktop_backend() {
  if (support::get_env("BRAMBLETON_BACKEND") == "headless") return nullptr;
  auto backend = std::make_shared<Win32Backend>(Options{});
  if (!backend->ready()) {
    std::fprintf(stderr, "the desktop's windows cannot be made; running without windows\n");
    return nullptr;
  }
  return backend;
}

}  // namespace framework::win32
