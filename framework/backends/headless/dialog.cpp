// The headless backend's message dialogs: with no display, nobody sees them, so none is ever
// answered; each stays open until the backend goes.
#include <mutex>
#include <utility>

#include "framework/backends/headless/backend.hpp"

namespace framework::headless {

std::expected<void, Error> HeadlessBackend::show_message_dialog(
    const detail::MessageDialogRecord& /*dialog*/, detail::DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  unanswered_dialogs_.push_back(std::move(answer));
  return {};
}

}  // namespace framework::headless
