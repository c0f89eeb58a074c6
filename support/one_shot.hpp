// A one-shot channel: one message from a sender to a receiver, where each side learns when the
// other is gone. The sender's send() answers false when the receiver has been dropped (nobody
// will read the message); dropping the sender unsent closes the channel, which the receiver sees.
//
//   auto [sender, receiver] = make_one_shot<std::string>();
//   if (!sender.send("saved")) ...        // the receiver was dropped
//   receiver.try_receive()                // the message, OneShotEmpty::pending or ::closed
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace support {

enum class OneShotEmpty { pending, closed };

namespace detail {
template <class T>
struct OneShotShared {
  std::mutex mutex;
  std::optional<T> message;    // guarded by mutex
  bool sender_done = false;    // guarded by mutex: sent, or dropped unsent
  bool receiver_gone = false;  // guarded by mutex
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> shared)
      : shared_(std::move(shared)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers the message; false when the receiver is gone (the message is dropped) or when this
  // sender has already been used.
  bool send(T message) {
    if (!shared_) return false;
    auto shared = std::exchange(shared_, nullptr);
    std::lock_guard lock(shared->mutex);
    shared->sender_done = true;
    if (shared->receiver_gone) return false;
    shared->message.emplace(std::move(message));
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    auto shared = std::exchange(shared_, nullptr);
    std::lock_guard lock(shared->mutex);
    shared->sender_done = true;
  }
  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> shared)
      : shared_(std::move(shared)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotReceiver() { leave(); }

  // The message once it has arrived (taken out: a second call finds the channel closed);
  // pending while the sender may still send; closed when it never will.
  std::expected<T, OneShotEmpty> try_receive() {
    if (!shared_) return std::unexpected(OneShotEmpty::closed);
    std::lock_guard lock(shared_->mutex);
    if (shared_->message) {
      T message = std::move(*shared_->message);
      shared_->message.reset();
      return message;
    }
    return std::unexpected(shared_->sender_done ? OneShotEmpty::closed : OneShotEmpty::pending);
  }

 private:
  void leave() {
    if (!shared_) return;
    auto shared = std::exchange(shared_, nullptr);
    std::lock_guard lock(shared->mutex);
    shared->receiver_gone = true;
    shared->message.reset();
  }
  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto shared = std::make_shared<detail::OneShotShared<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace support
