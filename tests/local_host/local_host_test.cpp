// The local-host commands and state: the absent state this platform always has, and the
// registered state the code keeps for the platforms that have one.
#include <gtest/gtest.h>

#include "local_host/local_host_state.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace local_host {
namespace {

using fixtures::HeadlessApp;
using fixtures::rejected;
using nlohmann::json;

constexpr std::string_view kDashboard = "https://app.example.test/dashboard";

TEST(LocalHost, ReportsAnUnsupportedPlatformWhenNoStateIsRegistered) {
  HeadlessApp app;
  app.show("main", kDashboard);
  auto wire = app.sim().invoke(*app.sim().page("main"), "local_host_status").value();
  EXPECT_TRUE(wire.ok);
  EXPECT_EQ(wire.json,
            R"({"protocolVersion":2,"platformSupported":false,"storageInitialized":false,)"
            R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,)"
            R"("connectionError":null})");
  EXPECT_EQ(app.call("main", "disconnect_local_host"), rejected(kUnsupportedPlatformDetail));
  EXPECT_EQ(app.call("main", "enable_local_host", json{{"ticket", "t"}}),
            rejected(kUnsupportedPlatformDetail));
  EXPECT_EQ(app.call("main", "authenticate_local_host", json{{"ticket", "t"}, {"userId", "u"}}),
            rejected(kUnsupportedPlatform));
}

TEST(LocalHost, WithARegisteredStateLeasesAreTakenAndGivenBack) {
  HeadlessApp app;
  app.show("main", kDashboard);
  ASSERT_TRUE(app.app().manage<LocalHostState>());
  auto& state = *app.app().try_state<LocalHostState>();
  const json both{{"ticket", "t"}, {"userId", "u"}};

  EXPECT_EQ(app.call("main", "enable_local_host", json{{"ticket", "t"}}),
            rejected(kUnsupportedPlatformDetail));
  EXPECT_EQ(app.call("main", "authenticate_local_host", both),
            rejected(kUnsupportedPlatformDetail));
  EXPECT_EQ(app.call("main", "choose_local_folder", both), rejected(kUnsupportedPlatform));
  EXPECT_EQ(app.call("main", "choose_working_directory", both), rejected(kUnsupportedPlatform));
  EXPECT_EQ(state.holder->gate->lease_count(), 0u);

  // An installation holding the gate: every command answers so and takes nothing.
  auto hold = state.holder->gate->try_begin_update();
  ASSERT_TRUE(hold.has_value());
  for (std::string command :
       {"authenticate_local_host", "choose_local_folder", "choose_working_directory"}) {
    EXPECT_EQ(app.call("main", command, both), rejected(kHostUpdating)) << command;
  }
  EXPECT_EQ(app.call("main", "enable_local_host", json{{"ticket", "t"}}), rejected(kHostUpdating));
  EXPECT_EQ(state.holder->gate->lease_count(), 0u);
}

TEST(LocalHost, DisconnectStopsTheHostAndClearsTheConnection) {
  HeadlessApp app;
  app.show("main", kDashboard);
  ASSERT_TRUE(app.app().manage<LocalHostState>());
  ASSERT_TRUE(app.app().manage<HostGateState>());
  auto& state = *app.app().try_state<LocalHostState>();
  {
    auto connection = state.connection->lock();
    connection->device_id = "device-1";
    connection->connected = true;
    connection->connection_error = "timed out";
  }
  auto session = std::make_shared<std::atomic<bool>>(false);
  state.sessions->sessions.lock()->emplace("s", session);

  auto before = app.call("main", "local_host_status");
  EXPECT_EQ(before.value["deviceId"], "device-1");
  EXPECT_EQ(before.value["authenticatedDispatchAvailable"], true);
  EXPECT_EQ(before.value["storageInitialized"], true);

  EXPECT_TRUE(app.call("main", "disconnect_local_host").resolved);
  EXPECT_TRUE(app.call("main", "disconnect_local_host").resolved);
  EXPECT_EQ(state.generation->load(), 2u);
  EXPECT_TRUE(state.stop_flag->load());
  EXPECT_TRUE(session->load());

  auto after = app.call("main", "local_host_status");
  EXPECT_EQ(after.value, (json{{"protocolVersion", 2},
                               {"platformSupported", false},
                               {"storageInitialized", true},
                               {"authenticatedDispatchAvailable", false},
                               {"deviceId", nullptr},
                               {"connected", false},
                               {"connectionError", "timed out"}}));
}

TEST(LocalHost, BrokenLocksSkipOnlyTheirOwnStep) {
  HeadlessApp app;
  app.show("main", kDashboard);
  ASSERT_TRUE(app.app().manage<LocalHostState>());
  auto& state = *app.app().try_state<LocalHostState>();
  state.connection->lock()->connected = true;
  auto session = std::make_shared<std::atomic<bool>>(false);
  state.sessions->sessions.lock()->emplace("s", session);

  state.sessions->sessions.poison();
  stop_local_host(state);
  EXPECT_FALSE(session->load());
  EXPECT_FALSE(state.connection->lock()->connected);

  state.connection->lock()->device_id = "kept";
  state.connection->poison();
  stop_local_host(state);
  auto status = app.call("main", "local_host_status");
  EXPECT_EQ(status.value["deviceId"], nullptr);  // read as if no state were there
  EXPECT_EQ(status.value["connected"], false);
}

}  // namespace
}  // namespace local_host
