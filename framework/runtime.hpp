// Time and tasks for the framework and its users: the injectable clock that every wait and
// timestamp goes through, and the type of the tasks the main-thread queue and the workers run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace framework {

// Clocks and sleeps go through this so tests can run long delays in virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  // Sleeps for `duration` or until `stop` is requested; answers false when stopped early.
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The real clock.
Clock& system_clock();

using Task = std::function<void()>;

}  // namespace framework
