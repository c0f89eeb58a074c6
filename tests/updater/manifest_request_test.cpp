// The manifest request of an update operation and the re-verification of a remembered candidate,
// in the program on the headless backend against a loopback HTTPS update server.
#include "updater/manifest_request.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>
#include <variant>

#include "framework/backends/headless/headless.hpp"
#include "tests/updater/manifest_server.hpp"
#include "tests/updater/update_app.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ManifestServer;
using testing_support::UpdateApp;

class ManifestRequest : public testing::Test {
 protected:
  // Members are built before the constructor's body runs, so `app` is ready to be edited here.
  // Stable is also the channel that fingerprint_of assumes.
  ManifestRequest() { set_channel(UpdateChannel::stable); }

  UpdateApp app;
  ManifestServer update_server;

  framework::headless::ManualClock& clock() {
    // A cast to a reference throws std::bad_cast if the simulation ever runs on another kind of
    // clock, so a test cannot go on with a clock it is unable to advance.
    return dynamic_cast<framework::headless::ManualClock&>(app.sim().clock());
  }
  Service& service() { return app.service(); }
  // The budget is counted on the virtual clock, so the deadline comes closer only when a test
  // advances it.
  UpdateOperation operation(std::chrono::nanoseconds budget = 50s) {
    return new_update_operation(clock(), budget);
  }

  void set_channel(UpdateChannel channel) {
    // The preferences must be present: this writes through them and does not create them.
    app.edit([&](ServiceState& state) { state.state.preferences->channel = channel; });
  }

  // A fingerprint depends on the manifest, the channel and the installed target together, so it
  // matches only while the preferences name the stable channel.
  std::string fingerprint_of(const support::Json& manifest) {
    return candidate_fingerprint(manifest, UpdateChannel::stable, kInstalledTarget);
  }

  // Returns the request records of the whole log so far, oldest first, so in a test with several
  // runs the last entry belongs to the latest one.
  std::vector<json> request_records() {
    std::vector<json> out;
    for (auto& record : app.log_records()) {
      if (record["event"] == "update_request") out.push_back(std::move(record));
    }
    return out;
  }
};

TEST_F(ManifestRequest, FetchesTheCurrentChannelAndLogsItsAttempts) {
  const auto manifest = update_server.manifest("1.5.0-rc.2");
  update_server.serve(manifest, "preview");
  // The channel is not an argument of the request but comes from the preferences, which is why the
  // expected path below is preview.json.
  set_channel(UpdateChannel::preview);
  const auto check = operation();

  const auto result = request_manifest(service(), app.app(), update_server.source(), check, false);
  ASSERT_TRUE(result.has_value()) << result.error().code;
  EXPECT_EQ(*result, manifest);
  ASSERT_EQ(update_server.server().requests().size(), 1u);
  EXPECT_EQ(update_server.server().requests()[0].path, "/updates/preview.json");
  const auto records = request_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["outcome"], "started");
  EXPECT_EQ(records[1]["outcome"], "succeeded");
  for (const auto& record : records) {
    EXPECT_EQ(record["operationId"], check.id);
    EXPECT_EQ(record["phase"], "metadata");
  }
}

TEST_F(ManifestRequest, WithoutPreferencesNothingIsRequested) {
  app.edit([](ServiceState& state) { state.state.preferences.reset(); });
  const auto result =
      request_manifest(service(), app.app(), update_server.source(), operation(), false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), update_error_from_string("UPDATE_PREFERENCES_UNAVAILABLE"));
  EXPECT_TRUE(update_server.server().requests().empty());
  // The refusal comes before the first attempt, so there is not even a "started" record.
  EXPECT_TRUE(request_records().empty());
}

TEST_F(ManifestRequest, ReverificationHoldsTheCandidateAgainstAFreshManifest) {
  const auto offered = update_server.manifest("1.4.0");
  const std::string fingerprint = fingerprint_of(offered);
  // Copies the offered manifest and replaces the values at the given JSON pointers, so each case
  // differs from the offer in just the members it names.
  const auto with = [&](std::initializer_list<std::pair<std::string, support::Json>> changes) {
    auto manifest = offered;
    for (const auto& [pointer, value] : changes) {
      manifest[support::Json::json_pointer(pointer)] = value;
    }
    return manifest;
  };

  // A case serves either a manifest or a raw answer. New notes, a new revision or a new Linux
  // signature keep the candidate, while a new Windows signature expires it: only what concerns the
  // installed target's package counts. Withdrawn and paused report their own codes, not an expired
  // candidate.
  const struct {
    std::string name;
    std::variant<support::Json, fixtures::HttpsServer::Route> served;
    std::optional<std::string> error;  // none: the candidate is still offered
  } cases[] = {
      {"unchanged", offered, {}},
      {"other notes, another target's package, a new revision",
       with({{"/notes", "Now with more."},
             {"/platforms/linux-x86_64/signature", "bmV3LXNpZw=="},
             {"/brambleton/revision", 8}}),
       {}},
      {"a re-signed package", with({{"/platforms/windows-x86_64/signature", "bmV3LXNpZw=="}}),
       "UPDATE_CANDIDATE_EXPIRED"},
      {"another version", update_server.manifest("1.4.1"), "UPDATE_CANDIDATE_EXPIRED"},
      {"withdrawn", with({{"/brambleton/distribution", "withdrawn"}}), "UPDATE_WITHDRAWN"},
      {"paused", with({{"/brambleton/distribution", "paused"}}), "DISTRIBUTION_PAUSED"},
      {"the channel is gone", fixtures::HttpsServer::Route{.status = 404},
       "UPDATE_CHANNEL_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (const auto* manifest = std::get_if<support::Json>(&c.served)) {
      update_server.serve(*manifest);
    } else {
      update_server.answer(std::get<fixtures::HttpsServer::Route>(c.served));
    }
    const auto caller = operation(1200s);
    const auto result =
        verify_candidate(service(), app.app(), update_server.source(), fingerprint, caller, false);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, *c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().code;
    }
    const auto records = request_records();
    ASSERT_FALSE(records.empty());
    // The re-verification logs under its caller's id. Each case starts a new operation, so the
    // last record must belong to the run just made.
    EXPECT_EQ(records.back()["operationId"], caller.id);
  }
}

// The attempt's transfer is given what is left of the caller's time as its time-out (here far
// less than the attempt's own 15 s) and ends by it, on the real clock, while no virtual time
// passes.
TEST_F(ManifestRequest, ReverificationGetsAtMostWhatIsLeftOfItsCallersTime) {
  update_server.answer({.head_delay = fixtures::HttpsServer::kForever});
  const auto caller = operation(300ms);
  auto running = std::async(std::launch::async, [&] {
    // The fingerprint can be any text, since no manifest arrives to compare it with. The final
    // `true` makes the run cancellable, which the rescue below relies on.
    return fetch_update_metadata(service(), app.app(), update_server.source(), "fingerprint",
                                 caller, true);
  });
  if (running.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the attempt outlived its caller's deadline";
    service().cancel().store(true);  // ends the run, so the test fails instead of hanging
  }
  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
  EXPECT_EQ(result.error().kind, UpdateErrorKind::timeout);
  const auto records = request_records();
  ASSERT_EQ(records.size(), 2u);
  // A time-out is retryable in itself, so the `false` here comes from the deadline and not from
  // the kind of error.
  EXPECT_EQ(records[1]["retry"], false) << "the caller's deadline leaves no time for a retry";
}

TEST_F(ManifestRequest, AReverificationStopsAtFiftySecondsWhateverItsCallerHas) {
  // Each answer asks for 30 s before the next attempt: within the caller's 1200 s a third attempt
  // would come at 60 s, but the re-verification's own 50 s leave no room for it.
  update_server.answer({.status = 503, .headers = {{"Retry-After", "30"}}});
  const auto caller = operation(1200s);
  auto running = std::async(std::launch::async, [&] {
    return verify_candidate(service(), app.app(), update_server.source(), "fingerprint", caller,
                            false);
  });
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // The clock may move only once the backoff is asleep: if it moved earlier, the 30 s would be
  // counted from the later time and the advance below would not wake the run.
  while (request_records().size() < 2 || clock().sleepers() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no backoff began";
    std::this_thread::yield();
  }
  // The second attempt runs at 30 s and is told to wait 30 s more. That would be 60 s, past the 50
  // s limit, so the run has to end now without sleeping again.
  clock().advance(30s);
  if (running.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the re-verification outlived its 50 seconds";
    // Wakes a run that is wrongly waiting for a third attempt, so that get() below returns and the
    // test fails instead of hanging.
    clock().advance(30s);
  }
  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "UPDATE_HTTP_503");
  EXPECT_EQ(update_server.server().requests().size(), 2u);
  const auto records = request_records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1]["retry"], true);
  // The first failure could be retried, as 30 s is within 50 s; the second could not, as 60 s is
  // not.
  EXPECT_EQ(records[3]["retry"], false);
}

TEST_F(ManifestRequest, OnlyACancellableReverificationHeedsTheCancelFlag) {
  const auto offered = update_server.manifest();
  update_server.serve(offered);
  // The flag is set before both calls, which differ only in their last argument, so that argument
  // alone decides the outcome.
  service().cancel().store(true);

  const auto cancellable = verify_candidate(service(), app.app(), update_server.source(),
                                            fingerprint_of(offered), operation(), true);
  ASSERT_FALSE(cancellable.has_value());
  EXPECT_EQ(cancellable.error(), update_error_from_string("UPDATE_CANCELLED"));
  EXPECT_TRUE(update_server.server().requests().empty());
  EXPECT_TRUE(request_records().empty());

  const auto not_cancellable = verify_candidate(service(), app.app(), update_server.source(),
                                                fingerprint_of(offered), operation(), false);
  EXPECT_TRUE(not_cancellable.has_value()) << not_cancellable.error().code;
  EXPECT_TRUE(service().cancel().load()) << "the flag is only read";
}

}  // namespace
}  // namespace updater
