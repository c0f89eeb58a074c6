// The dialog component: message dialogs handed to the backend on the main thread, and the answer
// slot that calls the caller's handler at most once and drops it when the application stops.
#include "framework/dialog.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>

#include "framework/detail/backend.hpp"
#include "framework/detail/core.hpp"

namespace framework {
namespace detail {

struct DialogAnswer::Slot {
  Slot(MessageAnswerHandler on_answer, std::stop_token stop) : handler(std::move(on_answer)) {
    // Made last: a stop that already happened drops the handler right here.
    on_stop.emplace(std::move(stop), [this] { (void)take(); });
  }

  MessageAnswerHandler take() {
    std::lock_guard lock(mutex);
    return std::exchange(handler, nullptr);
  }

  std::mutex mutex;
  MessageAnswerHandler handler;  // guarded by mutex; empty once answered or dropped
  // Declared last, so it is unregistered before the handler goes.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

DialogAnswer::DialogAnswer(std::unique_ptr<Slot> slot) : slot_(std::move(slot)) {}
DialogAnswer::DialogAnswer(DialogAnswer&&) noexcept = default;
DialogAnswer& DialogAnswer::operator=(DialogAnswer&&) noexcept = default;
DialogAnswer::~DialogAnswer() = default;

void DialogAnswer::answer(bool ok) {
  if (!slot_) return;
  // Taken out before the call, so that the handler runs without any lock of ours.
  MessageAnswerHandler handler = slot_->take();
  if (!handler) return;
  try {
    handler(ok);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a message dialog's answer handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "a message dialog's answer handler failed\n");
  }
}

}  // namespace detail

Dialogs::Dialogs(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

std::expected<void, Error> Dialogs::message(MessageDialog dialog,
                                            MessageAnswerHandler on_answer) const {
  const auto& components = core_->registrations().components;
  if (std::ranges::find(components, "dialog") == components.end()) {
    return std::unexpected(Error{"the dialog component is not registered"});
  }
  const std::stop_token stop = core_->stop_token();
  if (stop.stop_requested()) return std::unexpected(Error{"the application has stopped"});

  detail::MessageDialogRecord record{
      .title = dialog.title.value_or(core_->context().package_info.name),
      .text = std::move(dialog.text),
      .buttons = dialog.buttons,
      .kind = dialog.kind};
  // Tasks are copyable functions: the move-only answer travels in a shared holder.
  auto answer = std::make_shared<detail::DialogAnswer>(
      std::make_unique<detail::DialogAnswer::Slot>(std::move(on_answer), stop));
  // A task dropped by a shutdown takes the answer with it, so the handler is destroyed uncalled.
  core_->post([backend = core_->backend(), record = std::move(record), answer] {
    auto shown = backend->show_message_dialog(record, std::move(*answer));
    if (!shown) {
      std::fprintf(stderr, "a message dialog cannot be shown: %s\n", shown.error().message.c_str());
    }
  });
  return {};
}

}  // namespace framework
