// The GTK backend's loop: the core's queued work waits for the GTK thread's loop, which runs it on
// that thread, and nothing else takes the loop meanwhile; delayed work runs by the loop's own
// timer, and an exit asked for on any thread ends the loop.
#include <glib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/framework/backends/gtk/harness.hpp"

namespace framework::gtk::testing {
namespace {

Context loop_context() {
  Context context;
  context.config.identifier = "org.example.gtk-loop-test";
  context.package_info.name = "Loop Test";
  context.package_info.version = support::parse_version("1.0.0").value();
  return context;
}

std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class LoopTest : public GtkTest {};

// Work posted from another thread is handed to the loop, which runs it; the posting thread must
// not take the GTK thread's main context while that thread is outside the loop (it would pump
// there, off the main thread, and keep the loop from the GTK thread while it held it).
TEST_F(LoopTest, QueuedWorkWaitsForTheLoopWithoutSpinningAndRunsOnTheGtkThread) {
  start(Builder{}, loop_context());
  ASSERT_TRUE(control().pump_until([] { return true; }));  // setup's own pump has run
  std::optional<std::thread::id> ran_on;
  std::thread([app = app(), &ran_on] {
    app.run_on_main_thread([&] { ran_on = std::this_thread::get_id(); });
  }).join();

  // The GTK thread busy outside the loop, as a long handler keeps it.
  const auto wall = std::chrono::milliseconds(500);
  const auto cpu_before = process_cpu_time();
  std::this_thread::sleep_for(wall);
  const auto cpu = process_cpu_time() - cpu_before;
  EXPECT_FALSE(ran_on.has_value());
  // Waiting costs next to nothing; pumping in a loop off the GTK thread costs a processor.
  EXPECT_LT(cpu, wall / 5) << "the process worked while it had nothing to do";
  const bool loop_free = g_main_context_acquire(nullptr) != FALSE;
  if (loop_free) g_main_context_release(nullptr);
  EXPECT_TRUE(loop_free) << "another thread holds the GTK thread's loop";

  ASSERT_TRUE(control().pump_until([&] { return ran_on.has_value(); }));
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

// Nothing but the loop's timer runs a delayed task when nothing else is posted, and the loop
// sleeps until then.
TEST_F(LoopTest, ADelayedTaskRunsByTheLoopsTimerWithoutSpinning) {
  start(Builder{}, loop_context());
  ASSERT_TRUE(control().pump_until([] { return true; }));
  constexpr auto kDelay = std::chrono::milliseconds(500);
  std::optional<std::chrono::steady_clock::time_point> ran_at;
  const auto posted_at = std::chrono::steady_clock::now();
  app().run_on_main_thread_after(kDelay, [&] { ran_at = std::chrono::steady_clock::now(); });
  const auto cpu_before = process_cpu_time();
  ASSERT_TRUE(control().pump_until([&] { return ran_at.has_value(); }));
  const auto cpu = process_cpu_time() - cpu_before;
  EXPECT_GE(*ran_at - posted_at, kDelay);
  EXPECT_LT(cpu, (*ran_at - posted_at) / 5) << "the loop worked while it waited for the task";
}

// The loop returns with the first exit code, whether the exit is asked for by a delayed task on
// the main thread or by another thread.
TEST_F(LoopTest, RunReturnsOnceAnExitIsRequested) {
  for (const bool from_worker : {false, true}) {
    SCOPED_TRACE(from_worker ? "from a worker" : "from a delayed task");
    start(Builder{}, loop_context());
    App handle = app();
    if (from_worker) {
      handle.spawn([handle] {
        handle.exit(3);
        handle.exit(4);
      });
    } else {
      handle.run_on_main_thread_after(std::chrono::milliseconds(100), [handle] { handle.exit(3); });
    }
    auto code = application_->run();
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 3);
  }
}

}  // namespace
}  // namespace framework::gtk::testing
