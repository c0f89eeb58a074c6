// A one-shot channel: one message from a sender to a receiver, where each side learns when the
// other is gone. The sender's send() answers false when the receiver has been dropped (nobody
// will read the message); dropping the sender unsent closes the channel, which the receiver sees.
//
//   auto [sender, receiver] = make_one_shot<std::string>();
//   if (!sender.send("saved")) ...        // the receiver was dropped
//   receiver.try_receive()                // the message, OneShotEmpty::pending or ::closed
//   clock.sleep_for(tick, receiver.settled())  // cut short once the message is there or can't come
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
  std::stop_source settled;    // stopped once sender_done is set, after the mutex is released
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
    bool delivered = false;
    {
      std::lock_guard lock(shared->mutex);
      shared->sender_done = true;
      if (!shared->receiver_gone) {
        shared->message.emplace(std::move(message));
        delivered = true;
      }
    }
    shared->settled.request_stop();
    return delivered;
  }

 private:
  void close() {
    if (!shared_) return;
    auto shared = std::exchange(shared_, nullptr);
    {
      std::lock_guard lock(shared->mutex);
      shared->sender_done = true;
    }
    shared->settled.request_stop();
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

  // Stopped once try_receive() no longer answers pending: the message has come or never will.
  // For waits that end on it (a stop callback, or a sleep given this token).
  std::stop_token settled() const {
    if (shared_) return shared_->settled.get_token();
    std::stop_source ended;
    ended.request_stop();
    return ended.get_token();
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
