// Control over a Win32 backend for its tests: running the thread's messages, and the native
// windows behind a label and behind a tray icon.
#include <memory>
#include <utility>

#include "framework/backends/win32/backend.hpp"

namespace framework::win32 {

Control::Control(std::shared_ptr<detail::Backend> backend) : backend_(std::move(backend)) {}

bool Control::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Bounded so that the deadline is checked even when nothing happens.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

HWND Control::window(std::string_view label) const {
  auto* backend = dynamic_cast<Win32Backend*>(backend_.get());
  const WindowRecord* record = backend != nullptr ? backend->find(label) : nullptr;
  return record != nullptr ? record->window : nullptr;
}

HWND Control::tray_window(std::string_view id) const {
  auto* backend = dynamic_cast<Win32Backend*>(backend_.get());
  return backend != nullptr ? backend->tray_window(id) : nullptr;
}

}  // namespace framework::win32
