// The headless backend's message dialogs: records of what was shown, each noted first and holding
// its answer until the dialog is ended (by the test controls; without a display, never).
#include <mutex>
#include <string>
#include <utility>

#include "framework/backends/headless/backend.hpp"

namespace framework::headless {
namespace {

std::string kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::info:
      return "info";
    case MessageKind::warning:
      return "warning";
    case MessageKind::error:
      return "error";
  }
  return "unknown";
}

std::string buttons_name(MessageButtons buttons) {
  return buttons == MessageButtons::ok_cancel ? "ok_cancel" : "ok";
}

}  // namespace

std::expected<void, Error> HeadlessBackend::show_message_dialog(
    const detail::MessageDialogRecord& dialog, detail::DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_dialog_++;
  if (auto ok = note_call(
          "message_dialog", {},
          std::to_string(id) + " " + kind_name(dialog.kind) + " " + buttons_name(dialog.buttons));
      !ok) {
    return ok;
  }
  dialogs_.push_back(DialogState{.id = id,
                                 .title = dialog.title,
                                 .text = dialog.text,
                                 .buttons = dialog.buttons,
                                 .kind = dialog.kind,
                                 .open = true});
  answers_.emplace(id, std::move(answer));
  return {};
}

}  // namespace framework::headless
