// The headless backend's message dialogs: records of what was shown, logged and open to an
// injected fault, each holding its answer until the test or the driver ends it.
#include <algorithm>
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

std::expected<void, Error> Simulator::Impl::show_message_dialog(
    const detail::MessageDialogRecord& dialog, detail::DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_dialog_++;
  log_.push_back("message_dialog " + std::to_string(id) + " " + kind_name(dialog.kind) + " " +
                 buttons_name(dialog.buttons));
  auto fault = faults_.find(std::pair{std::string("message_dialog"), std::string()});
  if (fault != faults_.end()) return std::unexpected(Error{fault->second});
  dialogs_.push_back(DialogState{.id = id,
                                 .title = dialog.title,
                                 .text = dialog.text,
                                 .buttons = dialog.buttons,
                                 .kind = dialog.kind,
                                 .open = true});
  answers_.emplace(id, std::move(answer));
  return {};
}

std::vector<DialogState> Simulator::Impl::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::expected<detail::DialogAnswer, Error> Simulator::Impl::take_dialog(std::uint64_t id,
                                                                        DialogEnd how) {
  std::lock_guard lock(mutex_);
  auto record = std::ranges::find(dialogs_, id, &DialogState::id);
  auto answer = answers_.find(id);
  if (record == dialogs_.end() || !record->open || answer == answers_.end()) {
    return std::unexpected(Error{"no open dialog with id " + std::to_string(id)});
  }
  if (how == DialogEnd::cancel && record->buttons != MessageButtons::ok_cancel) {
    return std::unexpected(Error{"the dialog has no Cancel button"});
  }
  record->open = false;
  detail::DialogAnswer taken = std::move(answer->second);
  answers_.erase(answer);
  return taken;
}

}  // namespace framework::headless
