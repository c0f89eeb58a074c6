// The one-permit lock: tried only, given back when the permit dies, wherever that is.
#include "support/single_permit.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace support {
namespace {

TEST(SinglePermit, OnePermitAtATimeAndBackOnEveryWayOut) {
  SinglePermit lock;
  {
    auto first = lock.try_acquire();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(lock.try_acquire().has_value());
    EXPECT_FALSE(lock.available());
    // Moving the permit keeps it held; only the last holder gives it back.
    auto moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(lock.try_acquire().has_value());
  }
  EXPECT_TRUE(lock.available());

  // A holder that unwinds gives the permit back.
  EXPECT_THROW(
      {
        auto permit = lock.try_acquire();
        ASSERT_TRUE(permit.has_value());
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.available());

  // Taken on one thread, given back on another.
  auto permit = lock.try_acquire();
  ASSERT_TRUE(permit.has_value());
  std::thread([p = std::move(*permit)] {}).join();
  EXPECT_TRUE(lock.try_acquire().has_value());
}

TEST(SinglePermit, ConcurrentTriesGrantExactlyOne) {
  SinglePermit lock;
  constexpr int kThreads = 8;
  std::atomic<int> granted = 0;
  std::atomic<bool> go = false;
  std::vector<std::optional<SinglePermit::Permit>> held(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        held[static_cast<std::size_t>(i)] = lock.try_acquire();
        if (held[static_cast<std::size_t>(i)]) ++granted;
      });
    }
    go = true;
  }
  EXPECT_EQ(granted.load(), 1);
}

}  // namespace
}  // namespace support
