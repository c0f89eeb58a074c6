// The GTK backend's loop: the core's queued work waits for the GTK thread's loop, which runs it on
// that thread, and nothing else takes the loop meanwhile.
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

// The pumping thread hands the pump to the loop and waits for it; it must not take the GTK thread's
// main context while that thread is outside the loop (it would pump in vain, over and over, and
// keep the loop from the GTK thread while it held it).
TEST_F(LoopTest, QueuedWorkWaitsForTheLoopWithoutSpinningAndRunsOnTheGtkThread) {
  start(Builder{}, loop_context());
  ASSERT_TRUE(control().pump_until([] { return true; }));  // the pumping thread runs from here on
  std::optional<std::thread::id> ran_on;
  app().run_on_main_thread([&] { ran_on = std::this_thread::get_id(); });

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

}  // namespace
}  // namespace framework::gtk::testing
