// A flag that one thread sets and others read, or wait on without polling: besides load() and
// store(), it answers a stop token that is stopped once the flag is set. Clearing the flag gives
// the tokens taken after it a fresh start; a token taken before stays stopped.
//
//   CancelFlag cancel;
//   std::stop_callback on_cancel(cancel.token(), [&] { ... });  // at once when already set
//   cancel.store(true);  // runs on_cancel's callback on this thread
#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>

namespace support {

class CancelFlag {
 public:
  CancelFlag() = default;
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  bool load() const noexcept { return set_.load(); }

  // Setting runs the callbacks registered on the tokens of this round, on the calling thread,
  // before it returns; they must not use the flag.
  void store(bool set) {
    std::lock_guard lock(mutex_);
    set_.store(set);
    if (set) {
      round_.request_stop();
    } else if (round_.stop_requested()) {
      round_ = std::stop_source();
    }
  }

  // Stopped once the flag is set: now when it is set, else when store(true) comes.
  std::stop_token token() const {
    std::lock_guard lock(mutex_);
    return round_.get_token();
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> set_{false};  // written under mutex_, read without it
  std::stop_source round_;        // guarded by mutex_; stopped while set_ is, replaced when cleared
};

}  // namespace support
