// The later launches a single instance heard, from its listener thread, for the tests of the
// instance on each system.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "framework/detail/single_instance.hpp"

namespace framework::testing {

struct Heard {
  std::mutex mutex;
  std::vector<LaterLaunch> launches;  // guarded by mutex
  void add(LaterLaunch h) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(h));
  }
  std::vector<LaterLaunch> read() {
    std::lock_guard lock(mutex);
    return launches;
  }
};

}  // namespace framework::testing
