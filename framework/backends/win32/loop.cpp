// The Win32 backend's loop: the main thread's GetMessageW loop runs the application. A wake posts
// one message to the backend's message-only window (at most one waits in the queue), and the
// core's next delayed task is one timer on that window, set again after every pump; no other
// thread pumps.
#include <algorithm>
#include <chrono>

#include "framework/backends/win32/backend.hpp"

namespace framework::win32 {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kDueTimer = 1;

// The timer's period for a wait: whole milliseconds, rounded up so that it never fires early,
// within what SetTimer takes.
UINT timer_period(std::chrono::nanoseconds wait) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<UINT>(
      std::clamp<long long>(milliseconds, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
}

}  // namespace

void Win32Backend::wake() {
  if (loop_window_ == nullptr || wake_posted_.exchange(true)) return;
  if (!::PostMessageW(loop_window_, kWakeMessage, 0, 0)) wake_posted_ = false;
}

void Win32Backend::exit(int /*code*/) {
  // The loop looks at the core's exit code after every message it handles.
  wake();
}

void Win32Backend::run_loop(detail::Core& core) {
  pump();  // what was queued before the loop ran
  MSG message;
  while (!core.exit_code()) {
    // 0: the thread's loop was ended (WM_QUIT); -1: no such loop any more.
    if (::GetMessageW(&message, nullptr, 0, 0) <= 0) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void Win32Backend::pump() {
  // Cleared first: a wake from the tasks this pump runs posts again.
  wake_posted_ = false;
  auto core = this->core();
  if (!core) return;
  core->pump();
  const auto due = core->next_due();
  if (!due) {
    ::KillTimer(loop_window_, kDueTimer);
    return;
  }
  ::SetTimer(loop_window_, kDueTimer, timer_period(*due - clock().steady_now()), nullptr);
}

LRESULT CALLBACK Win32Backend::loop_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  auto* self = served_by<Win32Backend>(window, message, lparam);
  if (self != nullptr &&
      (message == kWakeMessage || (message == WM_TIMER && wparam == kDueTimer))) {
    self->pump();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace framework::win32
