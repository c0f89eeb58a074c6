// Tests of the threads kept for later tasks: a finished thread runs the next task, joining waits
// for the task and what it holds, tasks started together run side by side, and a task can tell the
// thread it runs on.
#include "framework/detail/cached_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/fixtures/latch.hpp"

namespace framework::detail {
namespace {

using namespace std::chrono_literals;

TEST(CachedThread, AThreadWhoseTaskEndedRunsTheNextOne) {
  std::thread::id first;
  CachedThread([&] { first = std::this_thread::get_id(); }).join();
  std::thread::id second;
  CachedThread([&] { second = std::this_thread::get_id(); }).join();
  EXPECT_NE(first, std::thread::id());
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(second, first);
}

// What the task holds is released before join returns, as when a thread ends, so that a joining
// owner may destroy what the task's captures point to.
TEST(CachedThread, JoinWaitsForTheTaskAndWhatItHolds) {
  // Slow to let go, so that a join that came before the release would see it unfinished.
  struct SlowToRelease {
    std::atomic<bool>* released;
    ~SlowToRelease() {
      std::this_thread::sleep_for(5ms);
      *released = true;
    }
  };
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> returned = false;
    std::atomic<bool> released = false;
    auto held = std::make_shared<SlowToRelease>(&released);
    CachedThread thread([held = std::move(held), &returned] { returned = true; });
    thread.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(released) << round;
    EXPECT_FALSE(thread.joinable());
  }
}

// Tasks started together each get a thread of their own: none waits for another to end.
TEST(CachedThread, TasksStartedTogetherRunSideBySide) {
  constexpr int kTasks = 6;
  for (int round = 0; round < 3; ++round) {
    fixtures::Latch all_running(kTasks);
    std::vector<CachedThread> threads;
    for (int i = 0; i < kTasks; ++i) {
      threads.emplace_back([&] { all_running.arrive_and_wait(); });
    }
    for (auto& thread : threads) thread.join();
  }
}

TEST(CachedThread, ATaskKnowsTheThreadItRunsOnAndADetachedOneRunsToItsEnd) {
  std::atomic<bool> same = false;
  std::atomic<bool> finished = false;
  fixtures::Latch go_on(1);
  auto thread = std::make_unique<CachedThread>();
  // Waits until the handle holds the task, then asks it.
  *thread = CachedThread([&] {
    go_on.wait();
    same = thread->get_id() == std::this_thread::get_id();
    finished = true;
  });
  go_on.count_down();
  thread->join();
  EXPECT_TRUE(same);
  EXPECT_EQ(thread->get_id(), std::thread::id());

  fixtures::Latch release(1);
  CachedThread detached([&] {
    release.wait();
    finished = false;
  });
  detached.detach();
  EXPECT_FALSE(detached.joinable());
  release.count_down();
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (finished && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace framework::detail
