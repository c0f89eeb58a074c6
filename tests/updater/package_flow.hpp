// The program on the headless backend with its update service pointed at a ReleaseServer, a
// remembered candidate for the offered release, and the means to run a download or installation
// on a task of its own while the test acts as the page, the user and time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/backends/headless/headless.hpp"
#include "support/uuid.hpp"
#include "tests/updater/release_server.hpp"
#include "tests/updater/update_app.hpp"
#include "updater/commands.hpp"
#include "updater/download.hpp"
#include "updater/flows.hpp"
#include "updater/install.hpp"

namespace updater::testing_support {

using namespace std::chrono_literals;

// A flow's answer as text: "ok", or the failure text.
inline std::string outcome(const FlowResult& result) {
  return result ? "ok" : describe_update_error(result.error());
}

class PackageFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ReleaseMaterial::get().ready) << "the minisign tool failed";
    // Package files go to a folder of the test's own, where what is left behind shows.
    temp_folder_.emplace(temp_.path());
    recorder_.clear();
    sleeps_at_last_step_ = 0;
    app_.emplace(UpdateServiceOptions{.source = release_server_.source(recorder_),
                                      .background_byte = std::nullopt,
                                      .background_checks = false});
    ASSERT_TRUE(app().setup_result().has_value());
    app().edit([](ServiceState& s) { s.state.preferences->channel = UpdateChannel::stable; });
    app().listen("main");
  }

  UpdateApp& app() { return *app_; }
  Service& service() { return app().service(); }
  const framework::App& handle() { return app().app(); }
  ReleaseServer& server() { return release_server_; }
  framework::headless::ManualClock& clock() {
    return dynamic_cast<framework::headless::ManualClock&>(app().sim().clock());
  }

  // The offered release as a check leaves it: the component's update and the candidate, status
  // "available". Answers the candidate id.
  std::string remember_offer() {
    const UpdateSource source = service().source();
    auto builder = handle().updater();
    builder.pubkey(source.public_key).target(std::string(kInstalledTarget)).timeout(15s);
    EXPECT_TRUE(
        builder
            .endpoints({*support::Url::parse(server().base_url() + ReleaseServer::path("stable"))})
            .has_value());
    builder.configure_client(source.client_settings);
    builder.installer_launcher(source.installer_launcher);
    auto updater = builder.build();
    EXPECT_TRUE(updater.has_value());
    auto update = updater->check();
    EXPECT_TRUE(update.has_value() && update->has_value());
    const std::string id = support::new_uuid_v4();
    set_candidate(
        service(), handle(),
        UpdateRelease{
            .version = (*update)->version(), .notes = (*update)->notes(), .checked = **update},
        id, candidate_fingerprint(server().offered(), UpdateChannel::stable, kInstalledTarget));
    set_status(service(), handle(), UpdateStatus::available);
    baseline_requests_ = server().server().requests().size();
    baseline_events_ = app().received("main").size();
    return id;
  }

  // Counts requests and events from now on only.
  void forget_history() {
    baseline_requests_ = server().server().requests().size();
    baseline_events_ = app().received("main").size();
  }

  // The offered release downloaded: status "ready", the package held. Answers the candidate id.
  std::string ready_candidate() {
    server().offer();
    const std::string id = remember_offer();
    auto flow = start([=, this] { return run_download(service(), handle(), id, false); });
    EXPECT_EQ(outcome(finish(flow)), "ok");
    EXPECT_EQ(state().status, UpdateStatus::ready);
    forget_history();
    return id;
  }

  // The paths of the requests made since the offer was remembered.
  std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    const auto requests = server().server().requests();
    for (std::size_t i = baseline_requests_; i < requests.size(); ++i)
      paths.push_back(requests[i].path);
    return paths;
  }
  std::size_t requests_of(std::string_view path) {
    return static_cast<std::size_t>(std::ranges::count(requested_paths(), std::string(path)));
  }

  // Runs `flow` on a worker of the application, as the launcher would: the application's stop
  // joins it.
  std::future<FlowResult> start(std::function<FlowResult()> flow) {
    auto promise = std::make_shared<std::promise<FlowResult>>();
    auto answer = promise->get_future();
    handle().spawn([promise, flow = std::move(flow)] {
      try {
        promise->set_value(flow());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return answer;
  }

  // Pumps the main loop until `done` holds; fails the test after 20 s of real time. With a
  // `step`, virtual time moves on by it whenever a task sleeps: only for waits in which no
  // request is under way, whose attempts would otherwise run out of (virtual) time.
  bool drive_until(const std::function<bool()>& done,
                   std::chrono::nanoseconds step = std::chrono::nanoseconds::zero()) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      app().sim().settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the flow did not get there";
        return false;
      }
      if (step > step.zero() && asleep_again()) {
        advance(step);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  }

  // Once a task sleeps (one that began its sleep after the last step), moves virtual time on by
  // `step`: each step is seen by the task before the next one is made.
  void tick(std::chrono::nanoseconds step = 100ms) {
    ASSERT_TRUE(drive_until([&] { return asleep_again(); }));
    advance(step);
  }

  bool asleep_again() {
    return clock().sleepers() > 0 && clock().sleeps_begun() > sleeps_at_last_step_;
  }
  void advance(std::chrono::nanoseconds step) {
    sleeps_at_last_step_ = clock().sleeps_begun();
    ASSERT_TRUE(app().sim().advance(step).has_value());
  }

  static bool ready(std::future<FlowResult>& flow) {
    return flow.wait_for(0s) == std::future_status::ready;
  }

  // Waits (in real time) for the flow's answer.
  FlowResult finish(std::future<FlowResult>& flow) {
    if (!drive_until([&] { return ready(flow); })) {
      return std::unexpected(external_update_error("no answer"));
    }
    return flow.get();
  }

  UpdateState state() { return state_snapshot(service()); }

  // The state events the main page received since the offer was remembered.
  std::vector<nlohmann::json> events() {
    auto all = app().received("main");
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(baseline_events_, all.size())),
            all.end()};
  }
  // Their statuses, in order.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event["status"]);
    return out;
  }

  fixtures::TempDir temp_;
  std::optional<fixtures::ScopedTempFolder> temp_folder_;
  ReleaseServer release_server_;
  InstallerRecorder recorder_;
  std::optional<UpdateApp> app_;
  std::uint64_t sleeps_at_last_step_ = 0;
  std::size_t baseline_requests_ = 0;
  std::size_t baseline_events_ = 0;
};

}  // namespace updater::testing_support
