// The cancel flag: its tokens stop when it is set, a waiter on another thread is reached without
// looking at the flag, and clearing it starts a fresh round without reviving an old token.
#include "support/cancel_flag.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace support {
namespace {

TEST(CancelFlag, SettingStopsTheTokensOfTheRoundAndClearingStartsANewOne) {
  CancelFlag flag;
  EXPECT_FALSE(flag.load());
  const std::stop_token before = flag.token();
  EXPECT_FALSE(before.stop_requested());
  int called = 0;
  std::stop_callback on_cancel(before, [&] { ++called; });

  flag.store(true);
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(called, 1) << "the callback runs before store returns";
  EXPECT_TRUE(before.stop_requested());
  EXPECT_TRUE(flag.token().stop_requested()) << "a token taken while it is set is stopped";
  flag.store(true);
  EXPECT_EQ(called, 1);

  flag.store(false);
  EXPECT_FALSE(flag.load());
  EXPECT_TRUE(before.stop_requested()) << "what was seen stays seen";
  const std::stop_token after = flag.token();
  EXPECT_FALSE(after.stop_requested());
  flag.store(false);
  EXPECT_FALSE(flag.token().stop_requested());
  flag.store(true);
  EXPECT_TRUE(after.stop_requested());
}

// A wait on another thread ends when the flag is set, with nobody looking at it in between.
TEST(CancelFlag, ReachesAWaiterOnAnotherThread) {
  CancelFlag flag;
  std::mutex mutex;
  std::condition_variable woken;
  bool ended = false;  // guarded by mutex
  std::thread waiter([&] {
    std::stop_callback on_cancel(flag.token(), [&] {
      std::lock_guard lock(mutex);
      ended = true;
      woken.notify_all();
    });
    std::unique_lock lock(mutex);
    woken.wait(lock, [&] { return ended; });
  });
  flag.store(true);
  waiter.join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace support
