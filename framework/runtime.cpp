// The real clock: steady and wall time from the system, sleeps that end early on a stop request.
#include "framework/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace framework {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }

  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    // Each sleeper has its own mutex and condition; the stop callback wakes exactly it.
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;  // guarded by mutex
    std::stop_callback on_stop(stop, [&] {
      {
        std::lock_guard lock(mutex);
        stopped = true;
      }
      woken.notify_all();
    });
    // Saturated so that "forever" cannot overflow the deadline.
    constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
    duration = std::clamp(duration, std::chrono::nanoseconds::zero(),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(kLongest));
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock lock(mutex);
    woken.wait_until(lock, deadline, [&] { return stopped; });
    return !stopped;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace framework
