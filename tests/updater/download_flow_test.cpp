// The package download as the service runs it: in the program on the headless backend, in virtual
// time, against a loopback HTTPS server offering a package signed by the minisign tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/updater/package_flow.hpp"
#include "updater/download.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using fixtures::HttpsServer;
using nlohmann::json;
using testing_support::outcome;
using testing_support::PackageFlow;
using testing_support::ReleaseMaterial;
using testing_support::ReleaseServer;
using namespace std::chrono_literals;

class DownloadFlow : public PackageFlow {
 protected:
  std::future<FlowResult> download(const std::string& id, bool automatic = false,
                                   DownloadLimits limits = {}) {
    return start([=, this] { return run_download(service(), handle(), id, automatic, limits); });
  }

  // The statuses the page saw, each run of repeats as one.
  std::vector<std::string> status_steps() {
    std::vector<std::string> steps;
    for (auto& status : statuses())
      if (steps.empty() || steps.back() != status) steps.push_back(status);
    return steps;
  }

  std::vector<json> request_records(std::string_view phase) {
    std::vector<json> out;
    for (auto& record : app().log_records())
      if (record["event"] == "update_request" && record["phase"] == phase) out.push_back(record);
    return out;
  }

  std::optional<framework::DownloadedPackage> held_package() {
    return service().inspect(
        [](const ServiceState& s) { return s.candidate ? s.candidate->package : std::nullopt; });
  }

  // No package folder in the temporary folder (the test's own home lies there too).
  bool nothing_left_behind() {
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      if (entry.path().filename().string().starts_with("brambleton-update-")) return false;
    }
    return true;
  }

  void snooze_in_file(const std::string& fingerprint) {
    app().edit([&](ServiceState& s) {
      s.state.preferences->snoozed_candidate = fingerprint;
      s.state.preferences->snoozed_until = 4102444800;
      ASSERT_TRUE(write_update_preferences(*s.state.preferences, service().preferences_path()));
    });
  }
};

TEST_F(DownloadFlow, EndsReadyHoldingTheVerifiedFileAndClearsTheSnoozeOnlyWhenAskedFor) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "manual");
    SetUp();
    server().offer();
    const std::string id = remember_offer();
    const std::string fingerprint =
        candidate_fingerprint(server().offered(), UpdateChannel::stable, kInstalledTarget);
    snooze_in_file(fingerprint);

    auto flow = download(id, automatic);
    ASSERT_EQ(outcome(finish(flow)), "ok");

    const UpdateState now = state();
    EXPECT_EQ(now.status, UpdateStatus::ready);
    EXPECT_EQ(now.downloaded_bytes, ReleaseMaterial::get().package.size());
    EXPECT_EQ(now.operation_id, std::nullopt);
    EXPECT_EQ(now.error, std::nullopt);
    EXPECT_FALSE(service().automatic_download().load());
    EXPECT_EQ(status_steps(),
              (std::vector<std::string>{"available", "downloading", "verifying", "ready"}));
    // Progress is throttled to one announcement per 200 ms, and no time passed.
    for (const auto& event : events()) {
      if (event["status"] == "downloading") {
        EXPECT_EQ(event["downloadedBytes"], 0) << event;
      }
    }

    // The package is the verified private file, not bytes in memory (its mode:
    // download_flow_posix_test).
    auto package = held_package();
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(fixtures::read_file(package->path()), ReleaseMaterial::get().package);

    // Verified before and after the transfer; one GET of the package.
    EXPECT_EQ(requests_of(ReleaseServer::path("stable")), 2u);
    EXPECT_EQ(requests_of(server().package_path()), 1u);
    for (const auto& request : server().server().requests()) {
      if (request.path == server().package_path()) {
        EXPECT_EQ(request.header("Accept"), "application/octet-stream");
      }
    }
    const auto records = request_records("package");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["outcome"], "succeeded");

    // Only a download the user asked for clears the snooze, in the file and in the state.
    auto preferences =
        read_update_preferences(service().preferences_path(), handle().package_info().version);
    ASSERT_TRUE(preferences.has_value());
    if (automatic) {
      EXPECT_EQ(preferences->snoozed_candidate, fingerprint);
      EXPECT_EQ(now.preferences->snoozed_candidate, fingerprint);
    } else {
      EXPECT_EQ(preferences->snoozed_candidate, std::nullopt);
      EXPECT_EQ(preferences->snoozed_until, 0u);
      EXPECT_EQ(now.preferences->snoozed_candidate, std::nullopt);
    }
  }
}

TEST_F(DownloadFlow, RefusesWhatIsNotTheSignedPackageWithinTheCap) {
  const auto& m = ReleaseMaterial::get();
  const std::uint64_t size = m.package.size();
  std::string tampered = m.package;
  tampered[size / 2] = static_cast<char>(tampered[size / 2] ^ 0x01);
  struct Case {
    std::string name;
    std::string signature;
    HttpsServer::Route package;
    DownloadLimits limits;
    std::optional<std::string> failure;  // none: "ready"
    bool verifying;                      // whether the body was complete and checked
  } cases[] = {
      {"one byte changed", m.signature, {.body = tampered}, {}, "UPDATE_SIGNATURE_INVALID", true},
      {"another key's signature",
       m.other_signature,
       {.body = m.package},
       {},
       "UPDATE_SIGNATURE_INVALID",
       true},
      {"the legacy signature", m.legacy_signature, {.body = m.package}, {}, std::nullopt, true},
      {"a declared length one over the cap",
       m.signature,
       {.body = m.package.substr(0, 4096), .declared_length = kMaxPackageBytes + 1},
       {},
       "UPDATE_PACKAGE_TOO_LARGE",
       false},
      {"an undeclared length over the cap",
       m.signature,
       {.body = m.package, .chunked = true},
       DownloadLimits{size - 1},
       "UPDATE_PACKAGE_TOO_LARGE",
       false},
      {"a transfer coding the client never asked for",
       m.signature,
       {.headers = {{"Transfer-Encoding", "gzip"}}, .body = m.package, .chunked = true},
       {},
       "UPDATE_NETWORK: transport (response body read failed)",
       false},
      {"exactly the cap",
       m.signature,
       {.body = m.package, .chunked = true},
       DownloadLimits{size},
       std::nullopt,
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    server().offer(c.signature, c.package);
    const std::string id = remember_offer();

    auto flow = download(id, false, c.limits);
    const FlowResult result = finish(flow);
    if (c.failure) {
      EXPECT_EQ(outcome(result), *c.failure);
      EXPECT_EQ(held_package(), std::nullopt);
      EXPECT_TRUE(nothing_left_behind());
    } else {
      EXPECT_EQ(outcome(result), "ok");
      EXPECT_EQ(state().status, UpdateStatus::ready);
      ASSERT_TRUE(held_package().has_value());
      EXPECT_EQ(held_package()->size(), size);
    }
    const auto steps = status_steps();
    EXPECT_EQ(std::ranges::count(steps, "verifying"), c.verifying ? 1 : 0);
    // Refusals are not retried.
    EXPECT_EQ(requests_of(server().package_path()), 1u);
  }
}

TEST_F(DownloadFlow, AnotherCandidateIdChangesNothing) {
  server().offer();
  remember_offer();
  const UpdateState before = state();
  auto flow = download(support::new_uuid_v4());
  EXPECT_EQ(outcome(finish(flow)), "UPDATE_CANDIDATE_EXPIRED");
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(requested_paths().empty());
}

TEST_F(DownloadFlow, CancelDuringTheTransferLeadsBackToAvailable) {
  const auto& m = ReleaseMaterial::get();
  server().offer(m.signature,
                 {.body = m.package, .pause_after = 64 * 1024, .pause = HttpsServer::kForever});
  const std::string id = remember_offer();
  auto flow = download(id);
  ASSERT_TRUE(drive_until([&] { return server().server().body_bytes_sent() >= 64 * 1024; }));
  const auto operation_id = state().operation_id;
  ASSERT_TRUE(operation_id.has_value());

  // The flag reaches the stalled transfer at once: no time needs to pass.
  ASSERT_EQ(outcome(cancel_operation(service(), handle(), *operation_id)), "ok");
  EXPECT_EQ(outcome(finish(flow)), "ok");

  const UpdateState now = state();
  EXPECT_EQ(now.status, UpdateStatus::available);
  EXPECT_EQ(now.operation_id, std::nullopt);
  EXPECT_EQ(now.error, std::nullopt);
  EXPECT_EQ(held_package(), std::nullopt);
  EXPECT_TRUE(nothing_left_behind());
  // A cancelled download is snoozed for a day.
  EXPECT_EQ(now.preferences->snoozed_candidate,
            candidate_fingerprint(server().offered(), UpdateChannel::stable, kInstalledTarget));
}

TEST_F(DownloadFlow, TheFirstTickAfterAMinuteReverifiesTheTransferWhetherOrNotDataComes) {
  const auto& m = ReleaseMaterial::get();
  struct Case {
    std::string name;
    std::chrono::milliseconds pause;  // of the package's body after its first 64 KiB
    bool resigned;                    // the manifest changes while the transfer runs
    std::string outcome;
    std::size_t manifest_requests;
  };
  const std::vector<Case> cases = {
      {"a stalled transfer, the manifest changed", HttpsServer::kForever, true,
       "UPDATE_CANDIDATE_EXPIRED", 2},
      {"a paused transfer, the manifest changed", 1500ms, true, "UPDATE_CANDIDATE_EXPIRED", 2},
      // Verified before, at the minute and after the transfer.
      {"a paused transfer, the manifest unchanged", 1500ms, false, "ok", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    server().offer(m.signature, {.body = m.package, .pause_after = 64 * 1024, .pause = c.pause});
    const std::string id = remember_offer();
    const auto sent_before = server().server().body_bytes_sent();
    auto flow = download(id);
    ASSERT_TRUE(drive_until(
        [&] { return server().server().body_bytes_sent() >= sent_before + 64 * 1024; }));

    // Re-signed on the server while the transfer runs; a minute passes in which no data comes.
    if (c.resigned) server().serve(server().release_manifest(m.legacy_signature));
    ASSERT_TRUE(app().sim().advance(61s).has_value());
    EXPECT_EQ(outcome(finish(flow)), c.outcome);

    EXPECT_EQ(requests_of(ReleaseServer::path("stable")), c.manifest_requests);
    EXPECT_EQ(requests_of(server().package_path()), 1u);
    if (c.resigned) {
      EXPECT_TRUE(nothing_left_behind());
      continue;
    }
    // The frames after the minute were announced (200 ms had passed) with the declared length.
    EXPECT_EQ(state().status, UpdateStatus::ready);
    bool progress = false;
    for (const auto& event : events()) {
      if (event["status"] == "downloading" && event["downloadedBytes"] != 0) {
        progress = true;
        EXPECT_EQ(event["totalBytes"], m.package.size());
      }
    }
    EXPECT_TRUE(progress);
  }
}

TEST_F(DownloadFlow, AReverificationInsideACancelledAttemptEndsWithItUnrecorded) {
  server().offer();
  const std::string id = remember_offer();
  // The manifest does not answer: the attempt's first re-verification is still waiting.
  server().answer({.body = server().offered().dump(), .head_delay = HttpsServer::kForever});
  auto flow = download(id);
  ASSERT_TRUE(drive_until([&] { return requests_of(ReleaseServer::path("stable")) == 1; }));
  const auto operation_id = state().operation_id;
  ASSERT_TRUE(operation_id.has_value());
  ASSERT_EQ(outcome(cancel_operation(service(), handle(), *operation_id)), "ok");
  EXPECT_EQ(outcome(finish(flow)), "ok");
  EXPECT_EQ(state().status, UpdateStatus::available);

  const auto metadata = request_records("metadata");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0]["outcome"], "started");
  const auto package = request_records("package");
  ASSERT_EQ(package.size(), 2u);
  EXPECT_EQ(package[0]["outcome"], "started");
}

}  // namespace
}  // namespace updater
