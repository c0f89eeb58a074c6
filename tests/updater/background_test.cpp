// The background checks in virtual time: their waits for a given byte, the cycles they skip
// without a trace, and the loop the service starts with itself, which waits on the clock as a task
// and holds no thread.
#include "updater/background.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "framework/backends/headless/headless.hpp"
#include "tests/updater/manifest_server.hpp"
#include "tests/updater/update_app.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing_support::kDashboard;
using testing_support::ManifestServer;
using testing_support::UpdateApp;

TEST(BackgroundTiming, WaitsFollowTheByte) {
  struct Case {
    std::uint8_t b;
    std::chrono::seconds first;
    std::chrono::seconds period;
  };
  for (const auto& c : {Case{0, 30s, 21600s}, Case{30, 60s, 21690s}, Case{31, 30s, 21693s},
                        Case{255, 37s, 22365s}}) {
    SCOPED_TRACE(static_cast<int>(c.b));
    EXPECT_EQ(first_background_wait(c.b), c.first);
    EXPECT_EQ(background_period(c.b), c.period);
  }
}

UpdateServiceOptions looping_against(const ManifestServer& server, std::uint8_t b) {
  return UpdateServiceOptions{
      .source = server.update_source("a2V5"), .background_byte = b, .background_checks = true};
}

// The loop started with the service, with b = 255: cycles at 37 s, then every 22365 s. The
// server answers 404, so each cycle that checks ends at once with "channelUnavailable".
class BackgroundChecks : public testing::Test {
 protected:
  BackgroundChecks() : app(looping_against(update_server, 255)) {
    update_server.answer({.status = 404});
  }

  void SetUp() override {
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    app.listen("main");
    wait_until_asleep();
  }

  const framework::headless::Simulator& sim() { return app.sim(); }
  Service& service() { return app.service(); }
  std::size_t requests() const { return update_server.server().requests().size(); }

  // Runs the main thread (which answers the cycle's questions about the main window) until the
  // loop waits for its next cycle with nothing else waiting.
  void wait_until_asleep() {
    ASSERT_TRUE(sim().pump_until([&] {
      return sim().sleeping_tasks() == 1 && service().operation_lock().available();
    })) << "the loop never waited";
  }

  // Moves time on by `step` to a cycle's time and waits until the loop has gone round: a wait
  // begun since, the loop alone waiting, and (unless the test holds it) the permit free.
  void cycle(std::chrono::seconds step, bool permit_held_by_test = false) {
    const auto begun = sim().waits_begun();
    ASSERT_TRUE(sim().advance(step).has_value());
    ASSERT_TRUE(sim().pump_until([&] {
      return sim().waits_begun() != begun && sim().sleeping_tasks() == 1 &&
             (permit_held_by_test || service().operation_lock().available());
    })) << "no cycle ran";
    sim().settle();
  }

  // Moves time on by `step`, short of the loop's next cycle: nothing wakes. A cycle that came
  // early would have begun on the main thread before advance() returned.
  void short_of_cycle(std::chrono::seconds step) {
    const auto begun = sim().waits_begun();
    ASSERT_TRUE(sim().advance(step).has_value());
    EXPECT_EQ(sim().waits_begun(), begun) << "a cycle came early";
    EXPECT_EQ(sim().sleeping_tasks(), 1u) << "a cycle came early";
  }

  ManifestServer update_server;
  UpdateApp app;
};

TEST_F(BackgroundChecks, CycleAfterTheFirstWaitThenEveryPeriod) {
  short_of_cycle(36s);
  EXPECT_EQ(requests(), 0u);
  cycle(1s);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(state_snapshot(service()).status, UpdateStatus::channel_unavailable);
  EXPECT_EQ(state_snapshot(service()).error, "UPDATE_CHANNEL_UNAVAILABLE");
  short_of_cycle(22364s);
  EXPECT_EQ(requests(), 1u);
  cycle(1s);
  EXPECT_EQ(requests(), 2u);
}

TEST_F(BackgroundChecks, SkippedCyclesLeaveNoTrace) {
  // Automatic checks off: the cycle reads the preferences and does nothing else.
  app.edit([](ServiceState& s) { s.state.preferences->auto_check = false; });
  const UpdateState before = state_snapshot(service());
  cycle(37s);
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(state_snapshot(service()), before);
  EXPECT_TRUE(app.log_records().empty());

  // Turned on: the next cycle checks.
  app.edit([](ServiceState& s) { s.state.preferences->auto_check = true; });
  cycle(22365s);
  EXPECT_EQ(requests(), 1u);

  // Another operation holds the permit at cycle time: skipped, not tried again before the next.
  auto permit = service().operation_lock().try_acquire();
  ASSERT_TRUE(permit.has_value());
  const UpdateState held = state_snapshot(service());
  cycle(22365s, /*permit_held_by_test=*/true);
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(state_snapshot(service()), held);
  permit.reset();
  short_of_cycle(22364s);
  EXPECT_EQ(requests(), 1u);
  cycle(1s);
  EXPECT_EQ(requests(), 2u);
}

TEST_F(BackgroundChecks, ABrokenStateEndsTheLoop) {
  service().mark_state_broken();
  ASSERT_TRUE(sim().advance(37s).has_value());
  ASSERT_TRUE(sim().pump_until([&] { return sim().sleeping_tasks() == 0; })) << "the loop went on";
  EXPECT_TRUE(service().operation_lock().available());
  const auto begun = sim().waits_begun();
  ASSERT_TRUE(sim().advance(22365s).has_value());
  EXPECT_EQ(sim().waits_begun(), begun);
  EXPECT_EQ(sim().sleeping_tasks(), 0u);
  EXPECT_EQ(requests(), 0u);
}

TEST(BackgroundChecksStart, TheProgramStartsTheLoopWithoutAThread) {
  // Without options the program's own loop runs: from setup on its first cycle waits on the
  // clock, with no thread asleep for it, until the application's end drops it.
  fixtures::HeadlessApp app;
  ASSERT_TRUE(app.setup_result().has_value());
  auto& clock = dynamic_cast<framework::headless::ManualClock&>(app.sim().clock());
  EXPECT_EQ(app.sim().sleeping_tasks(), 1u) << "no loop was started";
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace updater
