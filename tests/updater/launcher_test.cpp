// The launcher of the operations the page starts: its order of refusals, the permit it holds for
// the launched task, and what the task publishes when the operation fails.
#include "updater/launcher.hpp"

#include <gtest/gtest.h>

#include "page_calls/access.hpp"
#include "tests/updater/update_app.hpp"
#include "updater/policy.hpp"

namespace updater {
namespace {

using fixtures::Answer;
using fixtures::rejected;
using nlohmann::json;
using testing_support::kDashboard;
using testing_support::kSignIn;
using testing_support::UpdateApp;

const Answer kNull{true, nullptr};

class Launcher : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    app.listen("main");
  }

  Service& service() { return app.service(); }
  UpdateState state() { return state_snapshot(service()); }

  // Runs the main thread (which answers the task's questions about the main window) until the
  // launched task has given its permit back.
  void wait_for_task() {
    ASSERT_TRUE(app.sim().pump_until([&] { return service().operation_lock().available(); }))
        << "the task never ended";
    app.sim().settle();
  }

  UpdateApp app;
};

TEST_F(Launcher, RefusesInOrderBeforeTakingThePermit) {
  // The caller check comes before the service's permit: a held permit is not reported to a page
  // that may not start operations at all.
  auto permit = service().operation_lock().try_acquire();
  ASSERT_TRUE(permit.has_value());
  app.show("main", kSignIn);
  for (const auto& [command, body] : {std::pair{"check_for_updates", json::object()},
                                      std::pair{"download_update", json{{"candidateId", "c-1"}}},
                                      std::pair{"install_update", json{{"candidateId", "c-1"}}}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(app.call("main", command, body), rejected(page_calls::kDesktopAccessDenied));
  }
  app.show("main", kDashboard);
  app.listen("main");
  const UpdateState before = state();
  for (const auto& [command, body] : {std::pair{"check_for_updates", json::object()},
                                      std::pair{"download_update", json{{"candidateId", "c-1"}}},
                                      std::pair{"install_update", json{{"candidateId", "c-1"}}}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(app.call("main", command, body), rejected(kUpdateBusy));
  }
  // A refused launch changes nothing and tells nothing.
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(app.received("main").empty());
  EXPECT_TRUE(app.log_records().empty());
}

TEST_F(Launcher, AFailedTaskPublishesItsFailureAndGivesThePermitBack) {
  struct Case {
    std::string command;
    std::string error;
  };
  // No candidate is remembered: the download names an expired one, the installation has nothing
  // ready.
  for (const auto& c : {Case{"download_update", std::string(kUpdateCandidateExpired)},
                        Case{"install_update", "UPDATE_NOT_READY"}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(app.call("main", c.command, json{{"candidateId", "c-9"}}), kNull);
    wait_for_task();
    const UpdateState after = state();
    EXPECT_EQ(after.status, UpdateStatus::failed);
    EXPECT_EQ(after.error, c.error);
    const auto events = app.received("main");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), UpdateApp::as_page_sees(after));
    ASSERT_FALSE(app.log_records().empty());
    EXPECT_EQ(app.log_records().back()["errorCode"], c.error);
  }
}

TEST_F(Launcher, ABrokenStateEndsTheTaskAndFreesThePermit) {
  service().mark_state_broken();
  // The launch itself does not read the state; the task meets the fault and ends.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(app.call("main", "download_update", json{{"candidateId", "c-1"}}), kNull);
    wait_for_task();
  }
  EXPECT_TRUE(app.received("main").empty());
}

}  // namespace
}  // namespace updater
