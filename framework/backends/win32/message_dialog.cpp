// MessageBoxW on a thread of its own, answered through a callback on the main thread.
#include "framework/backends/win32/message_dialog.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "support/text_win32.hpp"

namespace framework::win32 {

UINT message_box_style(const detail::MessageDialogRecord& dialog) {
  UINT style = dialog.buttons == MessageButtons::ok_cancel ? MB_OKCANCEL : MB_OK;
  switch (dialog.kind) {
    case MessageKind::info:
      style |= MB_ICONINFORMATION;
      break;
    case MessageKind::warning:
      style |= MB_ICONWARNING;
      break;
    case MessageKind::error:
      style |= MB_ICONERROR;
      break;
  }
  // No parent window: the box belongs to no window of ours, so it must come to the front itself.
  return style | MB_SETFOREGROUND | MB_TOPMOST;
}

std::optional<bool> message_box_answer(int result) {
  if (result == 0) return std::nullopt;
  return result == IDOK;
}

std::expected<void, Error> show_message_box(const detail::MessageDialogRecord& dialog,
                                            std::move_only_function<void(bool ok)> on_answer,
                                            MainThreadPost post, MessageBoxFunction box) {
  auto title = support::wide_from_valid_utf8(dialog.title);
  auto text = support::wide_from_valid_utf8(dialog.text);
  if (!title || !text) return std::unexpected(Error{"the dialog's text cannot be shown"});
  const UINT style = message_box_style(dialog);
  try {
    std::thread([title = std::move(*title), text = std::move(*text), style, box,
                 on_answer = std::move(on_answer), post = std::move(post)]() mutable {
      const auto answer = message_box_answer(box(nullptr, text.c_str(), title.c_str(), style));
      if (!answer) return;  // never shown: the handler goes uncalled
      post([on_answer = std::move(on_answer), ok = *answer]() mutable { on_answer(ok); });
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(Error{std::string("cannot show the dialog: ") + e.what()});
  }
  return {};
}

}  // namespace framework::win32
