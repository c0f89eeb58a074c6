// The desktop backend on Win32: real top-level windows, the notification area, message boxes and
// the shell's opener. Its windows belong to the thread that made the backend, which must be the
// one that runs the application. For the backend's tests; a program includes desktop_backend.hpp.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/backends/win32/desktop_backend.hpp"
#include "framework/backends/win32/tray_icon.hpp"
#include "framework/detail/desktop_backend.hpp"

namespace framework::win32 {

// The window class of the application's windows (main, hub, preview, ...), and those of the
// backend's own: the loop's (message-only) and the tray icons' owners.
inline constexpr wchar_t kWindowClass[] = L"framework.window";
inline constexpr wchar_t kLoopClass[] = L"framework.loop";
inline constexpr wchar_t kTrayClass[] = L"framework.tray";

struct Options {
  detail::UserServices user_services;
  // Puts icons in the notification area and takes them out (a test's stand-in refuses).
  NotifyIconFunction notify_icon = ::Shell_NotifyIconW;
};

// A backend whose windows belong to the calling thread.
std::shared_ptr<detail::Backend> make_backend(Options options = {});

// Test control over a backend made by make_backend, used on its thread.
class Control {
 public:
  explicit Control(std::shared_ptr<detail::Backend> backend);

  // Runs the thread's messages (and so the application's queued work) until done() holds or
  // `limit` passes; answers done().
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The native window of `label`, or null.
  HWND window(std::string_view label) const;
  // The window that owns the tray icon `id` and takes its notifications, or null.
  HWND tray_window(std::string_view id) const;

 private:
  std::shared_ptr<detail::Backend> backend_;
};

}  // namespace framework::win32
