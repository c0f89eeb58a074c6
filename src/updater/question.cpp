#include "updater/question.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace updater {
namespace {

// The dialog's answer as a channel this task can wait on: the reply handler fills it once, or
// marks it ended when it is destroyed unanswered.
struct AnswerChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> answer;  // guarded by mutex
  bool ended = false;          // guarded by mutex
};

class Reply {
 public:
  explicit Reply(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) = delete;
  ~Reply() { end(std::nullopt); }
  void operator()(bool ok) { end(ok); }

 private:
  void end(std::optional<bool> answer) {
    auto channel = std::exchange(channel_, nullptr);
    if (!channel) return;
    {
      std::lock_guard lock(channel->mutex);
      channel->answer = answer;
      channel->ended = true;
    }
    channel->changed.notify_all();
  }
  std::shared_ptr<AnswerChannel> channel_;
};

}  // namespace

Answer ask_ok_cancel(const framework::App& app, std::string title, std::string text) {
  auto channel = std::make_shared<AnswerChannel>();
  // A dialog that cannot be shown drops the reply unanswered, which the wait below sees.
  (void)app.dialogs().message(
      framework::MessageDialog{.title = std::move(title),
                               .text = std::move(text),
                               .buttons = framework::MessageButtons::ok_cancel,
                               .kind = framework::MessageKind::info},
      Reply(channel));
  bool stopped = false;  // guarded by channel->mutex
  std::stop_callback on_stop(app.stop_token(), [&] {
    {
      std::lock_guard lock(channel->mutex);
      stopped = true;
    }
    channel->changed.notify_all();
  });
  std::unique_lock lock(channel->mutex);
  channel->changed.wait(lock, [&] { return channel->ended || stopped; });
  if (!channel->ended) return Answer::stopped;
  if (!channel->answer) return Answer::closed;
  return *channel->answer ? Answer::ok : Answer::cancel;
}

}  // namespace updater
