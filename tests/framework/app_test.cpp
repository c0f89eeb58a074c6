// Tests of the application loop: setup before every event, the main-thread queue and its delayed
// tasks in virtual time, workers, exit, and the builder's way of ending the process.
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/detail/core.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using namespace std::chrono_literals;
using testing::start;

// What happened, in order, from any thread.
struct Journal {
  // Held by add and read, because worker tasks append to the journal while the test thread looks
  // at it.
  std::mutex mutex;
  std::vector<std::string> lines;  // guarded by mutex
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can compare or index it while workers still
  // append. Two reads in a row may differ for the same reason.
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(FrameworkLoop, SetupRunsBeforeAnyQueuedEvent) {
  Journal journal;
  Builder builder;
  // Looking up the window inside the hook records whether the configured window already exists
  // when the hook runs; the test expects that it does.
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    journal.add(app.get_window("main") ? "setup with main" : "setup without main");
    return {};
  });
  builder.invoke_handler([&](Invoke& call) {
    journal.add("command " + call.command);
    call.responder.resolve("null");
    return true;
  });
  builder.on_menu_event([&](App&, const MenuEvent& e) { journal.add("menu " + e.id); });
  // Setup is left to the test, which needs a built application that has not been set up yet.
  auto test = start(std::move(builder), testing::make_context({"hello"}), /*run_setup=*/false);

  // The task and the menu click both arrive before setup. They have to be held, not dropped: pump
  // reports 0 handled here, and both show up in the journal after setup.
  test.app().run_on_main_thread([&] { journal.add("task"); });
  test.sim.click_menu("quit");
  EXPECT_EQ(test.application->pump(), 0U);
  EXPECT_TRUE(journal.read().empty());

  ASSERT_TRUE(test.application->setup().has_value());
  auto call = test.sim.start_invoke(test.page(), "hello");
  test.sim.settle();
  // The hook comes first, then the held events in the order they were queued, then the command,
  // which was started only after setup.
  EXPECT_EQ(journal.read(),
            (std::vector<std::string>{"setup with main", "task", "menu quit", "command hello"}));
  // The handler resolved with the JSON text null, so the page's answer is the JSON value null and
  // not a string.
  EXPECT_EQ(call.answer(), testing::resolved(nullptr));
  EXPECT_FALSE(test.application->setup().has_value()) << "setup runs once";
}

TEST(FrameworkLoop, SetupFailureIsTheHooksText) {
  struct Case {
    SetupHook hook;
    std::string text;
  };
  // A hook can fail by returning an error or by throwing. Both must give the same kind of result,
  // with the returned text or the exception's what() unchanged.
  const Case cases[] = {
      {[](App&) -> std::expected<void, std::string> { return std::unexpected("no config"); },
       "no config"},
      {[](App&) -> std::expected<void, std::string> { throw std::runtime_error("exploded"); },
       "exploded"},
  };
  for (const auto& c : cases) {
    Builder builder;
    builder.setup(c.hook);
    auto test = start(std::move(builder), testing::make_context({}), /*run_setup=*/false);
    // Queued before run, so it would be the first thing handled if the loop started in spite of
    // the failed setup.
    test.app().run_on_main_thread([] { ADD_FAILURE() << "ran after a failed setup"; });
    auto code = test.application->run();
    ASSERT_FALSE(code.has_value());
    EXPECT_EQ(code.error(), c.text);
    // The failed setup does not release the queue: a later pump still handles nothing and the task
    // above stays unrun.
    EXPECT_EQ(test.application->pump(), 0U);
  }
}

TEST(FrameworkLoop, AConfiguredWindowTheBackendRefusesFailsSetup) {
  // Declared before the application and so destroyed after it, which keeps the backend alive for
  // as long as the application uses it.
  headless::Simulator sim;
  // The fault has to be in place before setup, since that is where the configured window is
  // created and the refusal comes back as the error.
  sim.inject_fault("create", "main", "no display");
  auto application = Builder().build(testing::make_context({}), sim.backend()).value();
  EXPECT_EQ(application->setup().error(), "no display");
}

TEST(FrameworkLoop, DelayedTasksRunInVirtualTimeInDueOrder) {
  auto test = start(Builder(), testing::make_context({}));
  Journal journal;
  // The latest task is queued first, so running in queue order would fail the test. The two 5s
  // tasks share a due time and must keep the order in which they were queued.
  test.app().run_on_main_thread_after(10s, [&] { journal.add("10s"); });
  test.app().run_on_main_thread_after(5s, [&] { journal.add("5s a"); });
  test.app().run_on_main_thread_after(5s, [&] { journal.add("5s b"); });
  test.app().run_on_main_thread_after(0s, [&] { journal.add("now"); });
  // Settling runs what is ready without moving virtual time, so only the task with zero delay
  // runs.
  test.sim.settle();
  EXPECT_EQ(journal.read(), std::vector<std::string>{"now"});
  // One millisecond short of the due time: 4999ms must run nothing new, and the next 1ms makes
  // exactly 5s, at which both tasks are due.
  ASSERT_TRUE(test.sim.advance(4999ms).has_value());
  EXPECT_EQ(journal.read().size(), 1U);
  ASSERT_TRUE(test.sim.advance(1ms).has_value());
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"now", "5s a", "5s b"}));
  ASSERT_TRUE(test.sim.advance(1h).has_value());
  EXPECT_EQ(journal.read().back(), "10s");
  // Four tasks, four entries: the long jump ran the last one and repeated none.
  EXPECT_EQ(journal.read().size(), 4U);
}

TEST(FrameworkLoop, TheNextDueTimeIsNowForReadyWorkTheEarliestDelayedTaskOrNone) {
  auto test = start(Builder(), testing::make_context({}), /*run_setup=*/false);
  detail::Core& core = detail::core_of(test.app());
  test.app().run_on_main_thread([] {});
  EXPECT_EQ(core.next_due(), std::nullopt) << "nothing runs before setup";
  ASSERT_TRUE(test.application->setup().has_value());
  // Taken once and used as the base for the checks below; virtual time stays here until the
  // advance near the end.
  const auto now = test.sim.clock().steady_now();
  EXPECT_EQ(core.next_due(), now);
  test.sim.settle();
  EXPECT_EQ(core.next_due(), std::nullopt);
  test.app().run_on_main_thread_after(10s, [] {});
  test.app().run_on_main_thread_after(5s, [] {});
  // The earliest due time counts, not the first queued: 5s wins although the 10s task was added
  // before it.
  EXPECT_EQ(core.next_due(), now + 5s);
  test.app().run_on_main_thread([] {});
  // Ready work takes precedence over the delayed tasks, so the answer falls back from now + 5s to
  // now.
  EXPECT_EQ(core.next_due(), now);
  test.sim.settle();
  ASSERT_TRUE(test.sim.advance(5s).has_value());
  // Due times are absolute. The clock now stands at now + 5s and the 5s task has run, yet the
  // remaining task is still due at now + 10s.
  EXPECT_EQ(core.next_due(), now + 10s);
}

TEST(FrameworkLoop, SleepingTasksWakeWhenVirtualTimeReachesThem) {
  auto test = start(Builder(), testing::make_context({}));
  Journal journal;
  App app = test.app();
  app.spawn([&journal, app] {
    // True means the whole time passed, false that the stop token ended the sleep early.
    const bool slept = app.clock().sleep_for(60s, app.stop_token());
    app.run_on_main_thread([&journal, slept, app] {
      journal.add(std::string(slept ? "woke" : "stopped") +
                  (app.on_main_thread() ? " on main" : " elsewhere"));
    });
  });
  // The worker must be asleep before time moves. If the clock advanced first, the 60s would be
  // counted from a later start and 59s + 1s would not reach the end.
  ASSERT_TRUE(test.sim.pump_until([&] { return test.sim.sleeping_tasks() == 1; }));
  ASSERT_TRUE(test.sim.advance(59s).has_value());
  EXPECT_EQ(test.sim.sleeping_tasks(), 1U);
  ASSERT_TRUE(test.sim.advance(1s).has_value());
  // Waking happens on the worker, which then posts to the main thread, so the entry appears only
  // after some pumping.
  ASSERT_TRUE(test.sim.pump_until([&] { return !journal.read().empty(); }));
  EXPECT_EQ(journal.read(), std::vector<std::string>{"woke on main"});
}

TEST(FrameworkLoop, ShutdownWakesSleepingTasks) {
  auto test = start(Builder(), testing::make_context({}));
  Journal journal;
  App app = test.app();
  app.spawn([&journal, app] {
    journal.add(app.clock().sleep_for(24h, app.stop_token()) ? "slept" : "stopped");
  });
  // Makes sure shutdown meets a task already inside its sleep, not one that has yet to start.
  ASSERT_TRUE(test.sim.pump_until([&] { return test.sim.sleeping_tasks() == 1; }));
  test.application.reset();  // joins the workers: returns only because the sleep ends
  EXPECT_EQ(journal.read(), std::vector<std::string>{"stopped"});
}

// What a task holds is gone before shutdown returns, as when a thread ends, so that an owner may
// destroy what the task's captures point to once the application is gone.
TEST(FrameworkLoop, ShutdownReturnsOnceTheTasksOfWorkersAndThreadsAreGone) {
  // Slow to let go, so that a shutdown that returned before the release would miss it.
  struct SlowToRelease {
    Journal* journal;
    std::string name;
    // The entry is written after the delay, so it is missing from the journal if shutdown returns
    // while the release is still under way.
    ~SlowToRelease() {
      std::this_thread::sleep_for(5ms);
      journal->add(name + " released");
    }
  };
  for (const std::string runner : {"worker", "thread"}) {
    auto test = start(Builder(), testing::make_context({}));
    Journal journal;
    App app = test.app();
    // Built in place and shared, so copies of the task's closure refer to one object and its
    // destructor writes a single entry.
    auto held = std::make_shared<SlowToRelease>(&journal, runner);
    // Moving the pointer leaves the test without a reference of its own; otherwise the object
    // would outlive the shutdown and the release would never be seen.
    Task task = [held = std::move(held), app] {
      (void)app.clock().sleep_for(24h, app.stop_token());
    };
    if (runner == "worker") {
      app.spawn(std::move(task));
    } else {
      ASSERT_TRUE(app.start_thread(std::move(task)).has_value());
    }
    ASSERT_TRUE(test.sim.pump_until([&] { return test.sim.sleeping_tasks() == 1; }));
    test.application.reset();
    EXPECT_EQ(journal.read(), std::vector<std::string>{runner + " released"});
  }
}

TEST(FrameworkLoop, ThrowingTasksDoNotStopTheApplication) {
  auto test = start(Builder(), testing::make_context({}));
  Journal journal;
  // On each side the throwing task is queued ahead of the one that records, so the entry proves
  // that the exception did not end the loop or the pool.
  test.app().run_on_main_thread([] { throw std::runtime_error("main task"); });
  test.app().run_on_main_thread([&] { journal.add("main survived"); });
  test.app().spawn([] { throw std::runtime_error("worker task"); });
  test.app().spawn([&] { journal.add("worker survived"); });
  // Only the count is checked, because the main-thread task and the worker task may finish in
  // either order.
  ASSERT_TRUE(test.sim.pump_until([&] { return journal.read().size() == 2; }));
}

TEST(FrameworkLoop, RunHandlesEventsUntilExitAndTheFirstExitWins) {
  Builder builder;
  builder.setup([](App& app) -> std::expected<void, std::string> {
    // The exit takes the long way, from a worker to the main thread, so run must be woken by
    // another thread. Both exit calls sit in one task, so the second is made before the loop can
    // act on the first.
    app.spawn([app] {
      app.run_on_main_thread([app] {
        app.exit(3);
        app.exit(4);
      });
    });
    return {};
  });
  auto test = start(std::move(builder), testing::make_context({}), /*run_setup=*/false,
                    headless::Options{.virtual_time = false});
  EXPECT_EQ(test.application->run(), 3);
  EXPECT_EQ(test.application->exit_code(), 3);
  EXPECT_EQ(test.sim.call_log().back(), "exit 3");
}

TEST(FrameworkLoop, RunWakesForADelayedTaskOnTheRealClock) {
  Builder builder;
  builder.setup([](App& app) -> std::expected<void, std::string> {
    // Nothing else is queued, so run returns only if the loop wakes by itself when the task falls
    // due.
    app.run_on_main_thread_after(1ms, [app] { app.exit(5); });
    return {};
  });
  auto test = start(std::move(builder), testing::make_context({}), /*run_setup=*/false,
                    headless::Options{.virtual_time = false});
  EXPECT_EQ(test.application->run(), 5);
}

TEST(FrameworkLoop, DesktopEventsReachTheirListeners) {
  Journal journal;
  Builder builder;
  builder.on_menu_event([&](App&, const MenuEvent& e) { journal.add("menu " + e.id); });
  builder.on_tray_icon_event([&](App&, const TrayIconEvent& e) {
    journal.add(e.kind == TrayIconEvent::Kind::double_click ? "tray double" : "tray other");
  });
  builder.single_instance([&](App&, std::vector<std::string> args, std::string cwd) {
    // The second argument is the one passed to the program; at() throws if a launch came without
    // it.
    journal.add("second " + args.at(1) + " in " + cwd);
  });
  auto test = start(std::move(builder), testing::make_context({}));
  test.sim.click_menu("show");
  test.sim.tray_event(TrayIconEvent{.kind = TrayIconEvent::Kind::double_click});
  test.sim.second_instance({"brambleton", "brambleton://open"}, "/home/u");
  // Read without settling first, so each simulator call must have delivered its event before
  // returning.
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"menu show", "tray double",
                                                      "second brambleton://open in /home/u"}));
}

TEST(FrameworkLoop, AppAnswersFromTheContext) {
  Context context = testing::make_context({});
  context.assets = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/index.html") return "<html></html>";
    return std::nullopt;
  };
  auto test = start(Builder(), std::move(context));
  const App& app = test.app();
  EXPECT_EQ(app.config().identifier, "org.example.brambleton-test");
  EXPECT_EQ(app.package_info().name, "brambleton-test");
  EXPECT_EQ(app.asset("/index.html"), "<html></html>");
  EXPECT_EQ(app.asset("/missing.js"), std::nullopt);
  EXPECT_FALSE(app.default_window_icon().has_value());
  EXPECT_TRUE(app.on_main_thread());
  auto dir = app.app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  // Only the last component is compared, as the directories above it depend on the machine.
  EXPECT_EQ(dir->filename(), "org.example.brambleton-test");
}

TEST(FrameworkLoop, AnotherApplicationCannotShareABackend) {
  headless::Simulator sim;
  auto first = Builder().build(testing::make_context({}), sim.backend());
  ASSERT_TRUE(first.has_value());
  // The first application is still held in its variable here, so the backend is in use and build
  // itself must report the error.
  auto second = Builder().build(testing::make_context({}), sim.backend());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "the backend already serves an application");
}

TEST(FrameworkLoopDeathTest, BuilderRunEndsTheProcessWithTheExitCode) {
  // This style runs the test binary afresh for the child process instead of continuing from a bare
  // fork, which is unreliable once threads exist. It must be set before the first EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](SetupHook hook) {
    Builder builder;
    builder.setup(std::move(hook));
    (void)builder.run(testing::make_context({}));
  };
  // A failed setup ends the process with 101, and the pattern is matched against what the child
  // wrote to stderr: a fixed prefix followed by the hook's text.
  EXPECT_EXIT(run([](App&) -> std::expected<void, std::string> { return std::unexpected("boom"); }),
              ::testing::ExitedWithCode(101),
              "Failed to setup app: error encountered during setup hook: boom");
  // Exit is requested during setup, before the loop handles any event, and its code must still
  // become that of the process although the hook itself succeeds.
  EXPECT_EXIT(run([](App& app) -> std::expected<void, std::string> {
                app.exit(7);
                return {};
              }),
              ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace framework
