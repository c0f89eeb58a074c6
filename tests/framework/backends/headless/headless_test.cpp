// Tests of the headless backend's own parts: virtual time, and the simulator before and after it
// serves an application.
#include "framework/backends/headless/headless.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/framework/harness.hpp"

namespace framework::headless {
namespace {

using namespace std::chrono_literals;

// The wall clock starts at a known constant, but the steady clock is only compared with its own
// first reading, so the test does not depend on where it starts.
TEST(HeadlessClock, TimeMovesOnlyWhenAdvanced) {
  ManualClock clock;
  const auto steady = clock.steady_now();
  EXPECT_EQ(clock.system_now(), ManualClock::kDefaultWallStart);
  clock.advance(90s);
  clock.advance(-5s);  // time never runs backwards
  // 90 s forward and then -5 s leaves 90 s, not 85 s: the negative step is dropped, not
  // subtracted, on both clocks.
  EXPECT_EQ(clock.steady_now() - steady, 90s);
  EXPECT_EQ(clock.system_now(), ManualClock::kDefaultWallStart + 90s);
}

TEST(HeadlessClock, SleepersWakeAtTheirDeadlineOrOnStop) {
  ManualClock clock;
  std::stop_source stop;
  std::mutex mutex;
  std::optional<bool> long_sleep;     // guarded by mutex
  std::optional<bool> stopped_sleep;  // guarded by mutex
  std::jthread a([&] {
    // A default stop token can never be stopped, so only the clock reaching 10 s ends this sleep.
    const bool slept = clock.sleep_for(10s, std::stop_token());
    std::lock_guard lock(mutex);
    long_sleep = slept;
  });
  std::jthread b([&] {
    // The test advances 10 s in all, far short of 24 h, so only the stop request can end this
    // sleep.
    const bool slept = clock.sleep_for(24h, stop.get_token());
    std::lock_guard lock(mutex);
    stopped_sleep = slept;
  });
  while (clock.sleepers() < 2) std::this_thread::yield();
  // Both threads must already be asleep here. A 10 s sleep begun after this step would still have
  // 9 s to go after the next one, and a.join() would hang.
  clock.advance(9s);
  EXPECT_EQ(clock.sleepers(), 2U);
  clock.advance(1s);
  // Joined before the stop is requested, which shows that time alone woke this sleeper.
  a.join();
  stop.request_stop();
  b.join();
  // Both writers have been joined, so the results can be read without the mutex.
  EXPECT_EQ(long_sleep, true);
  EXPECT_EQ(stopped_sleep, false);
}

// Nobody advances the clock here, so a call that really waited would hang the test. A zero or
// negative sleep counts as completed (true); a positive one with its stop already requested counts
// as cut short (false).
TEST(HeadlessClock, SleepsThatNeedNoWaitReturnAtOnce) {
  ManualClock clock;
  EXPECT_TRUE(clock.sleep_for(0s, std::stop_token()));
  EXPECT_TRUE(clock.sleep_for(-1s, std::stop_token()));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.sleep_for(1s, stopped.get_token()));
  EXPECT_EQ(clock.sleepers(), 0U);
}

TEST(HeadlessSimulator, WithoutAnApplicationItAnswersErrors) {
  Simulator sim;
  EXPECT_EQ(sim.load_page("main", "app://localhost/").error().message,
            "the simulator serves no application");
  EXPECT_FALSE(sim.invoke(Page{1}, "anything").has_value());
  EXPECT_TRUE(sim.events(Page{1}).empty());
  EXPECT_FALSE(sim.page("main").has_value());
  EXPECT_EQ(sim.settle(), 0U);
  EXPECT_TRUE(sim.advance(1s).has_value());
}

TEST(HeadlessSimulator, OnTheSystemClockTimeCannotBeAdvanced) {
  Simulator sim(Options{.virtual_time = false});
  EXPECT_EQ(sim.advance(1s).error().message, "this simulator runs on the system clock");
  // Compares addresses: the simulator must hand out the shared system clock itself, not an equal
  // one.
  EXPECT_EQ(&sim.clock(), &system_clock());
}

TEST(HeadlessSimulator, LogsWindowCreationAndExit) {
  auto test = testing::start(Builder(), testing::make_context({}));
  test.app().exit(2);
  EXPECT_EQ(test.sim.call_log(),
            (std::vector<std::string>{"create main app://localhost/index.html", "exit 2"}));
  // Each call has one fault: a bad URL for a window that exists, then a good URL for a window that
  // does not.
  EXPECT_EQ(test.sim.load_page("main", "not a url").error().message, "invalid URL `not a url`");
  EXPECT_EQ(test.sim.load_page("nowhere", "app://localhost/").error().message, "window not found");
}

TEST(HeadlessSimulator, KeepsNoReplacedDocumentAndStillTurnsAwayItsCalls) {
  // Declared before the application, whose handler holds a reference to it, so that it is
  // destroyed after it.
  std::atomic<int> echoed = 0;
  Builder builder;
  builder.invoke_handler([&](Invoke& call) {
    if (call.command != "echo") return false;
    ++echoed;
    call.responder.resolve("\"echo\"");
    return true;
  });
  auto test = testing::start(std::move(builder), testing::make_context({"echo"}, {"main", "hub"}));
  EXPECT_EQ(test.sim.held_documents(), 1U);

  // Many reloads and navigations hold one document, the current one; every old page is gone.
  std::vector<Page> old_pages;
  for (int i = 0; i < 200; ++i) {
    // Taken before the replacement below, so every page in the list is stale once the loop ends.
    old_pages.push_back(test.page("main"));
    ASSERT_TRUE(i % 2 == 0 ? test.sim.reload("main").has_value()
                           : test.sim.load_page("main", "app://localhost/other.html").has_value());
    EXPECT_EQ(test.sim.held_documents(), 1U);
  }
  // The first page was replaced by a reload (i = 0) and the last by a navigation (i = 199), so
  // both ways of going stale are covered.
  for (const Page page : {old_pages.front(), old_pages.back()}) {
    EXPECT_FALSE(test.sim.is_current(page));
    const auto stale = test.sim.invoke(page, "echo");
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().message, "the page went away before the call was answered");
    EXPECT_FALSE(test.sim.push_state(page, "app://localhost/moved.html").has_value());
    EXPECT_EQ(test.sim.request_new_window(page, "app://localhost/new.html"),
              NewWindowResponse::deny);
  }
  // The refused calls never reached the handler; the current page's call below does.
  EXPECT_EQ(echoed, 0);
  EXPECT_EQ(test.call("echo"), testing::resolved("echo"));
  EXPECT_EQ(echoed, 1);

  // A window opened and destroyed over and over leaves its last document only, which its record
  // still shows; a call from that page is as gone as one from any replaced page.
  Page last_hub;
  for (int i = 0; i < 200; ++i) {
    auto hub = WebviewWindowBuilder(test.app(), testing::window_config("hub", "hub.html")).build();
    ASSERT_TRUE(hub.has_value());
    last_hub = test.page("hub");
    EXPECT_EQ(test.call("echo", nlohmann::json::object(), "hub"), testing::resolved("echo"));
    ASSERT_TRUE(hub->destroy().has_value());
    // Two in every round: main's current document and the hub's last one. Documents of earlier
    // rounds would push the count higher.
    EXPECT_EQ(test.sim.held_documents(), 2U);
  }
  const auto hub_state = test.sim.window("hub");
  ASSERT_TRUE(hub_state.has_value());
  EXPECT_TRUE(hub_state->destroyed);
  EXPECT_EQ(hub_state->url, "app://localhost/hub.html");
  EXPECT_EQ(hub_state->page, last_hub);
  const auto from_closed = test.sim.invoke(last_hub, "echo");
  ASSERT_FALSE(from_closed.has_value());
  EXPECT_EQ(from_closed.error().message, "the page went away before the call was answered");
  // One call from main and one from each of the 200 hubs; the call from the closed page added
  // none.
  EXPECT_EQ(echoed, 201);
}

}  // namespace
}  // namespace framework::headless
