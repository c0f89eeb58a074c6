// The Win32 backend's loop: the main thread's GetMessageW loop runs the application. A wake posts a
// message to the backend's message-only window unless one is already on its way (a pump by the
// timer can take that mark before the posted message arrives, so now and then two wait), and the
// core's next delayed task is one timer on that window, set again after every pump; no other
// thread pumps. Modal loops (a menu, a window moved or sized by the user) dispatch the window's
// messages too, so the application runs on while one is open, and an exit ends them.
#include <algorithm>
#include <chrono>
#include <utility>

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
  // The pump this wakes sees the exit code (below), and the loop looks at it after every message
  // it handles.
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
  // The loop's end, posted with the exit, is not left for a later loop of this thread.
  ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

void Win32Backend::pump() {
  // Cleared first: a wake from the tasks this pump runs posts again.
  wake_posted_ = false;
  auto core = this->core();
  if (!core) return;
  core->pump();
  if (core->exit_code()) {
    // An exit asked for while a modal loop runs (the tray's menu open, a window being dragged)
    // would wait in this thread's loop until the person lets go, and the installer the program
    // hands over to would find it still running: the modal loops end now (the menu's, then the
    // one that holds the mouse), and the loop's end is posted for any other.
    if (!std::exchange(modal_loops_ended_, true)) {
      ::EndMenu();
      if (HWND holder = ::GetCapture()) ::SendMessageW(holder, WM_CANCELMODE, 0, 0);
      ::PostQuitMessage(0);
    }
    return;
  }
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
