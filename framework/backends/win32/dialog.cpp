// The Win32 backend's message dialogs: a message box on a thread of its own, without a parent
// window, its answer handed to the main thread's queue; a box that could not be shown, or an
// application that ended first, drops the answer unanswered.
#include <memory>
#include <utility>

#include "framework/backends/win32/backend.hpp"
#include "framework/backends/win32/message_dialog.hpp"

namespace framework::win32 {

std::expected<void, Error> Win32Backend::show_message_dialog(
    const detail::MessageDialogRecord& dialog, detail::DialogAnswer answer) {
  std::weak_ptr<detail::Core> core = this->core();
  auto post = [core](std::move_only_function<void()> task) {
    auto alive = core.lock();
    if (!alive) return;  // `task`, and the answer in it, goes uncalled
    // The queue's tasks are copyable; the answer in this one is not.
    auto held = std::make_shared<std::move_only_function<void()>>(std::move(task));
    alive->post([held] { (*held)(); });
  };
  return show_message_box(
      dialog, [answer = std::move(answer)](bool ok) mutable { answer.answer(ok); },
      std::move(post));
}

}  // namespace framework::win32
