// Message dialogs on Windows: MessageBoxW on a thread of its own, the answer handed back on the
// main thread. The style and the answer mapping are apart so that they can be checked without a
// visible box; the backend's show_message_dialog (dialog.cpp) calls show_message_box.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <optional>

#include "framework/detail/backend.hpp"
#include "framework/error.hpp"

namespace framework::win32 {

// The box's style for a dialog: its buttons (OK, or OK and Cancel), the icon of its kind, modal to
// no window, brought to the front.
UINT message_box_style(const detail::MessageDialogRecord& dialog);

// The answer a box's result gives: true for OK; false for Cancel, which is also what closing the
// box answers; nothing when the box could not be shown (0), so the answer is dropped unanswered.
std::optional<bool> message_box_answer(int result);

using MessageBoxFunction = int (*)(HWND, const wchar_t*, const wchar_t*, UINT);
using MainThreadPost = std::function<void(std::move_only_function<void()>)>;

// Shows the dialog with `box` (MessageBoxW in the program) on a new thread and returns at once.
// The answer goes to `on_answer` through `post`, on the main thread; a box that could not be
// shown drops `on_answer` uncalled. Fails when a text is not valid UTF-8 or holds a NUL, or the
// thread cannot be started.
std::expected<void, Error> show_message_box(const detail::MessageDialogRecord& dialog,
                                            std::move_only_function<void(bool ok)> on_answer,
                                            MainThreadPost post,
                                            MessageBoxFunction box = ::MessageBoxW);

}  // namespace framework::win32
