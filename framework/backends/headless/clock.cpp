// Virtual time for the headless backend: nothing moves until advance(), and sleeping tasks wake
// when their time has come or their stop is requested.
#include <algorithm>
#include <mutex>

#include "framework/backends/headless/headless.hpp"

namespace framework::headless {
namespace {
// Far from zero so that subtracting a delay never goes below the clock's epoch.
constexpr std::chrono::steady_clock::time_point kSteadyStart{std::chrono::hours(24)};
}  // namespace

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start)
    : wall_start_(wall_start) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return kSteadyStart + elapsed_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  bool stopped = false;  // guarded by mutex_
  // Made before the lock is taken: a stop that already happened runs the callback right here.
  std::stop_callback on_stop(stop, [&] {
    {
      std::lock_guard lock(mutex_);
      stopped = true;
    }
    advanced_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const auto deadline = elapsed_ + std::max(duration, std::chrono::nanoseconds::zero());
  ++sleepers_;
  ++sleeps_begun_;
  advanced_.wait(lock, [&] { return stopped || elapsed_ >= deadline; });
  --sleepers_;
  return !stopped;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += std::max(duration, std::chrono::nanoseconds::zero());
  }
  advanced_.notify_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

std::uint64_t ManualClock::sleeps_begun() const {
  std::lock_guard lock(mutex_);
  return sleeps_begun_;
}

}  // namespace framework::headless
