// The update check in the program on the headless backend, against a loopback HTTPS update
// server: what it concludes from the manifest and the update component, the remembered offer,
// the snooze, the automatic download, and its failure texts.
#include "updater/check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "framework/backends/headless/headless.hpp"
#include "tests/fixtures/uuid_form.hpp"
#include "tests/updater/manifest_server.hpp"
#include "tests/updater/update_app.hpp"
#include "updater/commands.hpp"
#include "updater/flows.hpp"
#include "updater/policy.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using fixtures::Answer;
using nlohmann::json;
using testing_support::kDashboard;
using testing_support::ManifestServer;
using testing_support::UpdateApp;

// Unix seconds from which the snooze ends in this file are counted: kWallStart + 86400 lies a day
// ahead of the simulated clock at the start of a test.
constexpr std::uint64_t kWallStart = 1735689600;

// A flow's outcome as text: "ok" or its failure.
std::string outcome(const FlowResult& result) {
  // Failures become text, so a failed comparison prints which error came back instead of just that
  // there was one.
  return result ? "ok" : "failed: " + describe_update_error(result.error());
}
// What a command that succeeds without a result answers: resolved, with a JSON null.
const Answer kNull{true, nullptr};

// The service pointed at `server`, trusting only its CA, with a key the component accepts.
UpdateServiceOptions checking_against(const ManifestServer& server,
                                      std::string public_key = "a2V5") {
  // The background loop stays off. A cycle of its own would add requests, revisions and
  // announcements to the ones counted here, and could hold the permit when a test needs it.
  return UpdateServiceOptions{.source = server.update_source(std::move(public_key)),
                              .background_byte = std::nullopt,
                              .background_checks = false};
}

// Runs checks in a complete headless program against a server of its own. The order of the two
// members matters: the options for the app are built from the server, so the server must be
// constructed first, and it is destroyed last, after the app that sends requests to it.
class UpdateCheck : public testing::Test {
 protected:
  // The key is a parameter so that a derived fixture can repeat the same set-up with another one.
  explicit UpdateCheck(std::string public_key = "a2V5")
      : app(checking_against(update_server, std::move(public_key))) {}

  // Shows and listens to the main page before anything is checked, since the tests read
  // announcements from there. Automatic downloads are switched off so that a check ends with its
  // offer and does not go on to fetch a package.
  void SetUp() override {
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    app.listen("main");
    set_preferences([](Preferences& p) {
      p.channel = UpdateChannel::stable;
      p.auto_download = false;
    });
    // Taken last, because the change of preferences just above is announced as well and must not
    // count as part of a test.
    events_at_start = app.received("main").size();
  }

  Service& service() { return app.service(); }
  UpdateState state() { return state_snapshot(service()); }

  // Changes the preferences in memory and then writes the same values to the file, so that the two
  // agree when a check starts. They must be present, as both steps dereference them. The assertion
  // leaves just this helper when the write fails; the test itself goes on.
  void set_preferences(const std::function<void(Preferences&)>& change) {
    app.edit([&](ServiceState& s) { change(*s.state.preferences); });
    ASSERT_TRUE(write_update_preferences(*state().preferences, app.preferences_path()));
  }

  // The channel goes into the fingerprint, so a test must pass the one it serves the manifest on,
  // or the offer will not be recognised as the same.
  std::string fingerprint_of(const support::Json& manifest,
                             UpdateChannel channel = UpdateChannel::stable) {
    return candidate_fingerprint(manifest, channel, kInstalledTarget);
  }

  // A package file holding `bytes`, as a finished download leaves it.
  static std::optional<framework::DownloadedPackage> stored(
      const std::optional<std::string>& bytes) {
    // No bytes means a candidate whose package has not been downloaded.
    if (!bytes) return std::nullopt;
    auto package = framework::headless::stored_package(*bytes);
    // An ASSERT cannot stand here, since it returns without a value; the failure is recorded and
    // an empty package handed back.
    EXPECT_TRUE(package.has_value());
    if (!package) return std::nullopt;
    return std::move(*package);
  }

  // Remembers candidate "c-1" for `manifest`, with or without its package.
  void remember(const support::Json& manifest, std::optional<std::string> package) {
    const std::string fingerprint = fingerprint_of(manifest);
    app.edit([&](ServiceState& s) {
      // The update carries no checked part from the component. A candidate found by a check has
      // one, which is how the tests tell the two apart.
      s.candidate = UpdateCandidate{.update = {.version = "0.3.0", .notes = std::nullopt},
                                    .candidate_id = "c-1",
                                    .fingerprint = fingerprint,
                                    .package = stored(package)};
      // The visible state repeats the id and version of the candidate, so both places must be set
      // together.
      s.state.candidate_id = "c-1";
      s.state.version = "0.3.0";
    });
  }

  // The statuses the main page was told of since the test's start, each run of one once.
  std::vector<std::string> statuses_announced() {
    // Several revisions in a row can carry one status. The announcements checking, checking,
    // channelUnavailable therefore come out as checking, channelUnavailable.
    std::vector<std::string> out;
    const auto events = app.received("main");
    for (auto event = events.begin() + static_cast<std::ptrdiff_t>(events_at_start);
         event != events.end(); ++event) {
      if (out.empty() || out.back() != (*event)["status"]) out.push_back((*event)["status"]);
    }
    return out;
  }

  std::size_t records_of_phase(std::string_view phase) {
    std::size_t count = 0;
    // A record without a phase reads as an empty one and does not match. The comparison adds 1 or
    // 0.
    for (const auto& record : app.log_records()) count += record.value("phase", "") == phase;
    return count;
  }

  ManifestServer update_server;
  UpdateApp app;
  // How many announcements the main page had received when the set-up ended; statuses_announced()
  // starts reading there.
  std::size_t events_at_start = 0;
};

// Runs one check for each row in the same program, so a row first sets everything an earlier one
// could have left behind: the preferences, the manifest served and the remembered offer. The
// effects are then measured as differences from values taken just before the check.
TEST_F(UpdateCheck, ConcludesFromTheChannelAndTheVersionOffered) {
  // Which offer the stored snooze names: none, the one about to be served, or one that matches no
  // manifest.
  enum class Snooze { none, this_offer, another_offer };
  struct Case {
    std::string name;
    UpdateChannel channel;
    std::string offered;
    UpdateStatus status;
    // Whether the check should end with a newly remembered offer. It also decides the expected
    // number of requests: two with an offer, one without.
    bool candidate;
    Snooze snooze = Snooze::none;
    // An older offer is remembered before the check, to be dropped or replaced.
    bool remembered = true;
    // Each transition a new revision, announced: "checking", `lastChecked`, the candidate dropped
    // (also when none was remembered) or set, the conclusion; and a snooze cleared, when another
    // offer's was.
    std::uint64_t revisions = 4;
  };
  // The program runs 0.3.0-rc.8.
  const std::vector<Case> cases = {
      {"older on stable, a pre-release running", UpdateChannel::stable, "0.2.9",
       UpdateStatus::waiting_for_stable, false},
      {"older on preview", UpdateChannel::preview, "0.2.9", UpdateStatus::up_to_date, false},
      {"older on preview, nothing remembered", UpdateChannel::preview, "0.2.9",
       UpdateStatus::up_to_date, false, Snooze::none, false},
      {"older on stable, nothing remembered", UpdateChannel::stable, "0.2.9",
       UpdateStatus::waiting_for_stable, false, Snooze::none, false},
      {"the running version on preview", UpdateChannel::preview, "0.3.0-rc.8",
       UpdateStatus::up_to_date, false},
      {"the release of the running pre-release", UpdateChannel::stable, "0.3.0",
       UpdateStatus::available, true},
      {"a later pre-release on preview", UpdateChannel::preview, "0.3.0-rc.10",
       UpdateStatus::available, true},
      {"a newer offer while this very offer is snoozed", UpdateChannel::stable, "0.3.0",
       UpdateStatus::available, true, Snooze::this_offer},
      {"a newer offer while another offer is snoozed", UpdateChannel::stable, "0.3.0",
       UpdateStatus::available, true, Snooze::another_offer, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manifest = update_server.manifest(c.offered);
    // The snooze is stored under the fingerprint of the very manifest served next, on the same
    // channel; otherwise it would count as the snooze of another offer and be cleared.
    set_preferences([&](Preferences& p) {
      p.channel = c.channel;
      p.snoozed_candidate.reset();
      if (c.snooze == Snooze::this_offer) p.snoozed_candidate = fingerprint_of(manifest, c.channel);
      if (c.snooze == Snooze::another_offer) p.snoozed_candidate = "another offer";
      // Nine rows move the clock by 10 s each, 90 s in all, so a snooze of a day is still running
      // in the last one.
      p.snoozed_until = c.snooze == Snooze::none ? 0 : kWallStart + 86400;
    });
    update_server.serve(manifest, to_string(c.channel));
    if (c.remembered) {
      // Version 9.9.9 is in none of the rows, so this offer cannot answer for the one served. It
      // has a package, and the check must not carry that over to the new offer.
      remember(update_server.manifest("9.9.9"), "bytes");
    } else {
      // Removes what the previous row left, so that the check starts with no offer at all.
      app.edit([](ServiceState& s) {
        s.candidate.reset();
        s.state.candidate_id.reset();
        s.state.version.reset();
      });
    }
    // The values before the check are read after all preparations, since those edits take
    // revisions and are announced too.
    const auto requests_before = update_server.server().requests().size();
    const auto plugin_before = records_of_phase(kPhasePluginCheck);
    const UpdateState before = state();
    const auto events_before = app.received("main").size();
    // Moves the clock so that lastChecked must take a new value; a time left from the row before
    // would not match.
    ASSERT_TRUE(app.sim().advance(10s).has_value());

    ASSERT_EQ(outcome(run_check(service(), app.app())), "ok");
    const UpdateState after = state();
    EXPECT_EQ(after.status, c.status);
    // A row with an offer and no foreign snooze takes 4: checking, lastChecked, the candidate, the
    // conclusion. Where another offer was snoozed, the clearing makes it 5.
    EXPECT_EQ(after.revision - before.revision, c.revisions);
    EXPECT_EQ(app.received("main").size() - events_before, c.revisions);
    // The snooze of the served offer survives the check. In the other rows there is none
    // afterwards, either because it was cleared or because none was set.
    EXPECT_EQ(after.preferences->snoozed_candidate.has_value(), c.snooze == Snooze::this_offer);
    EXPECT_EQ(after.error, std::nullopt);
    // An exact comparison works because simulated time moves on with advance() and not during the
    // check.
    EXPECT_EQ(after.last_checked, unix_time_secs(app.sim().clock()));
    const auto requests = update_server.server().requests();
    // The manifest, and for a new offer the component's own request of the same document.
    ASSERT_EQ(requests.size() - requests_before, c.candidate ? 2u : 1u);
    for (auto i = requests_before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path, ManifestServer::path(to_string(c.channel)));
      EXPECT_EQ(requests[i].header("Cache-Control"), "no-cache");
      // Nothing beyond the host, the client's own Accept and the no-cache request.
      for (const auto& [name, value] : requests[i].headers) {
        // HTTP header names do not depend on case, so they are compared in lower case. The cast to
        // unsigned char is needed because tolower is undefined for negative char values.
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(lower == "host" || lower == "accept" || lower == "cache-control")
            << name << ": " << value;
      }
    }
    // The candidate is not part of the snapshot, so it is looked at inside the service, together
    // with the visible fields that must agree with it.
    const bool kept = service().inspect([&](const ServiceState& s) {
      if (!c.candidate) return !s.candidate.has_value() && !s.state.candidate_id;
      // A new offer has the fingerprint of the served manifest, the answer of the component
      // attached and no package yet, as automatic downloads are off.
      return s.candidate && s.candidate->fingerprint == fingerprint_of(manifest, c.channel) &&
             !s.candidate->package && s.candidate->update.checked &&
             s.candidate->update.checked->version() == c.offered &&
             s.state.candidate_id == s.candidate->candidate_id && s.state.version == c.offered &&
             s.state.notes == "Faster start-up.";
    });
    EXPECT_TRUE(kept);
    if (c.candidate) {
      // The id is made anew for the offer; the one of the replaced candidate must not live on, or
      // a page could still act on the old offer with it.
      ASSERT_TRUE(after.candidate_id.has_value());
      EXPECT_TRUE(fixtures::is_uuid_v4(*after.candidate_id)) << *after.candidate_id;
      EXPECT_NE(after.candidate_id, "c-1");
      EXPECT_EQ(records_of_phase(kPhasePluginCheck) - plugin_before, 2u);  // started, succeeded
    }
  }
}

// A manifest with the fingerprint of the remembered candidate is enough for a conclusion: the
// check sends one request and keeps the id. Whether the package is there decides between ready and
// available.
TEST_F(UpdateCheck, TheRememberedOfferAnswersWithoutAskingTheComponent) {
  const auto manifest = update_server.manifest("0.3.0");
  update_server.serve(manifest);
  // The second round remembers the offer while the status is still ready from the first. That
  // announcement joins the run of ready before it, which is why the list below shows ready once.
  for (const bool with_package : {true, false}) {
    SCOPED_TRACE(with_package);
    remember(manifest, with_package ? std::optional<std::string>("bytes") : std::nullopt);
    const auto requests_before = update_server.server().requests().size();
    // Read after remember(), whose edit takes a revision of its own.
    const std::uint64_t revision_before = state().revision;
    ASSERT_TRUE(app.sim().advance(1s).has_value());
    ASSERT_EQ(outcome(run_check(service(), app.app())), "ok");
    const UpdateState after = state();
    EXPECT_EQ(after.status, with_package ? UpdateStatus::ready : UpdateStatus::available);
    EXPECT_EQ(after.candidate_id, "c-1");
    EXPECT_EQ(update_server.server().requests().size() - requests_before, 1u);
    // "checking", `lastChecked`, the conclusion: nothing else changed.
    EXPECT_EQ(after.revision - revision_before, 3u);
  }
  EXPECT_EQ(records_of_phase(kPhasePluginCheck), 0u);
  // The first is the remembering itself.
  EXPECT_EQ(statuses_announced(),
            (std::vector<std::string>{"idle", "checking", "ready", "checking", "available"}));
}

// Checks the clearing in three places: in the file, in memory and in the order of the
// announcements. A second check then shows that the snooze of the current offer is left alone.
TEST_F(UpdateCheck, ASnoozeOfAnotherOfferEndsBeforeTheNewOneIsShown) {
  const auto manifest = update_server.manifest("0.3.0");
  update_server.serve(manifest);
  set_preferences([](Preferences& p) {
    p.snoozed_candidate = "another offer";
    p.snoozed_until = kWallStart + 3600;
  });
  ASSERT_EQ(outcome(run_check(service(), app.app())), "ok");
  // Read back from disk, as a clearing done just in memory would return with the next start.
  auto file = read_update_preferences(app.preferences_path(), app.app().package_info().version);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->snoozed_candidate, std::nullopt);
  EXPECT_EQ(file->snoozed_until, 0u);
  EXPECT_EQ(state().preferences, *file);
  // The first announcement after the clearing already shows it, before "available".
  bool cleared_before_offer = false;
  for (const auto& event : app.received("main")) {
    // The announcements of the set-up also have no snooze, but their status is idle, so they
    // cannot satisfy this condition.
    if (event["preferences"]["snoozedCandidate"].is_null() && event["status"] == "checking") {
      cleared_before_offer = true;
    }
  }
  EXPECT_TRUE(cleared_before_offer);

  // A snooze of this very offer stays, and holds the automatic download back.
  const std::string fingerprint = fingerprint_of(manifest);
  // With automatic downloads on, the snooze is the one thing that keeps the check from going on to
  // a download. The status would not stay at available without it.
  set_preferences([&](Preferences& p) {
    p.auto_download = true;
    p.snoozed_candidate = fingerprint;
    p.snoozed_until = unix_time_secs(app.sim().clock()) + 3600;
  });
  ASSERT_EQ(outcome(run_check(service(), app.app())), "ok");
  EXPECT_EQ(state().status, UpdateStatus::available);
  EXPECT_EQ(state().preferences->snoozed_candidate, fingerprint);
}

// Tests the decision as a plain function of its arguments, with no service or clock: each row is
// compared for the offer fp at the time 1000.
TEST(AutomaticDownload, NeedsAnAvailableOfferAutoDownloadAndNoLastingSnooze) {
  constexpr std::uint64_t now = 1000;
  struct Case {
    std::string name;
    UpdateStatus status;
    bool auto_download;
    std::optional<std::string> snoozed;
    std::uint64_t until;
    bool starts;
  };
  // The end of a snooze is exclusive: until 4600 it still holds at 1000, until 1000 it is over at
  // 1000. A snooze of another offer does not hold this one back, however long it lasts.
  const std::vector<Case> cases = {
      {"available, nothing snoozed", UpdateStatus::available, true, std::nullopt, 0, true},
      {"ready already", UpdateStatus::ready, true, std::nullopt, 0, false},
      {"automatic downloads off", UpdateStatus::available, false, std::nullopt, 0, false},
      {"this offer snoozed an hour", UpdateStatus::available, true, "fp", now + 3600, false},
      {"this offer's snooze ends now", UpdateStatus::available, true, "fp", now, true},
      {"another offer snoozed", UpdateStatus::available, true, "other", now + 3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState snapshot;
    snapshot.status = c.status;
    Preferences preferences;
    preferences.auto_download = c.auto_download;
    preferences.snoozed_candidate = c.snoozed;
    preferences.snoozed_until = c.until;
    EXPECT_EQ(should_download_automatically(snapshot, preferences, "fp", now), c.starts);
  }
}

// The check must read the preferences when it reaches the download step, not when it starts. Each
// round therefore starts with the opposite setting and switches it while the component waits for
// its answer.
TEST_F(UpdateCheck, TheAutomaticDownloadFollowsThePreferencesAsTheyAreAtThatStep) {
  // The component's request is held back; meanwhile the page switches automatic downloads.
  const auto manifest = update_server.manifest("0.3.0");
  const std::string path = ManifestServer::path("stable");
  for (const bool turned_on : {false, true}) {
    SCOPED_TRACE(turned_on);
    // A remembered offer would answer without the component, and the second request this test
    // waits for would never come.
    app.edit([](ServiceState& s) {
      s.candidate.reset();
      s.state.candidate_id.reset();
    });
    set_preferences([&](Preferences& p) { p.auto_download = !turned_on; });
    update_server.serve(manifest);
    // The queued answers are used in order: the first for the manifest, the delayed second for the
    // component. The 300 ms leave time for the change of preferences in between.
    update_server.server().queue(path, {.body = manifest.dump()});
    update_server.server().queue(path, {.body = manifest.dump(), .head_delay = 300ms});
    const auto requests_before = update_server.server().requests().size();
    FlowResult result;
    // Atomic because the check thread sets it while the main thread polls it. The result needs no
    // such care, being read after the join.
    std::atomic<bool> done = false;
    std::thread check([&] {
      result = run_check(service(), app.app());
      done = true;
    });
    // The main thread keeps answering the check's questions about the main window meanwhile.
    ASSERT_TRUE(app.sim().pump_until(
        [&] { return update_server.server().requests().size() >= requests_before + 2; }));
    // The channel stays the same, so the call changes the automatic download and leaves the offer
    // under check alone.
    EXPECT_EQ(
        apply_update_preferences(service(), app.app(), UpdateChannel::stable, true, turned_on),
        (std::expected<void, UpdateError>()));
    ASSERT_TRUE(app.sim().pump_until([&] { return done.load(); }));
    check.join();
    // Off: the check ends with the offer available. On: the download starts, and ends the check
    // with its own failure, as the server has no package.
    if (!turned_on) {
      EXPECT_EQ(state().status, UpdateStatus::available);
    }
    // Switched off, the check succeeds. Switched on, it goes on to the download and returns its
    // failure.
    EXPECT_EQ(result.has_value(), !turned_on);
  }
}

// Each row fails at one stage of the check. lastChecked tells the stages apart: it is missing when
// the manifest itself was refused, and set when the component failed after it.
TEST_F(UpdateCheck, FailuresStopTheCheckWithTheirText) {
  const std::string path = ManifestServer::path("stable");
  const auto offered = update_server.manifest("0.3.0");
  // The same version under another signature: the component then reads a different release from
  // the one the check has just accepted.
  auto resigned = offered;
  resigned["platforms"]["windows-x86_64"]["signature"] = "bmV3";
  auto withdrawn = offered;
  withdrawn["brambleton"]["distribution"] = "withdrawn";
  struct Case {
    std::string name;
    std::vector<fixtures::HttpsServer::Route> answers;  // manifest, then the component's
    std::string error;
    bool checked;  // lastChecked set
  };
  // The row with the repeated member drops the opening brace of the manifest and puts a new one
  // with a version in front, so that version occurs twice in one object.
  const std::vector<Case> cases = {
      {"no channel", {{.status = 404}}, "UPDATE_CHANNEL_UNAVAILABLE", false},
      {"a pre-release on stable",
       {{.body = update_server.manifest("0.3.1-rc.1").dump()}},
       "INVALID_UPDATE_MANIFEST",
       false},
      {"the component finds nothing newer",
       {{.body = offered.dump()}, {.body = update_server.manifest("0.2.0").dump()}},
       "UPDATE_CANDIDATE_EXPIRED",
       true},
      {"the component reads another signature",
       {{.body = offered.dump()}, {.body = resigned.dump()}},
       "UPDATE_CANDIDATE_EXPIRED",
       true},
      {"the component reads a withdrawn release",
       {{.body = offered.dump()}, {.body = withdrawn.dump()}},
       "UPDATE_WITHDRAWN",
       true},
      {"the component reads a repeated member",
       {{.body = offered.dump()}, {.body = R"({"version":"0.3.0",)" + offered.dump().substr(1)}},
       "UPDATE_PLUGIN_FAILED",
       true},
      {"the component's request fails",
       {{.body = offered.dump()}, {.status = 500}},
       "UPDATE_PLUGIN_FAILED",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_server.serve(offered);
    // Queued answers come before the one served above.
    for (const auto& answer : c.answers) update_server.server().queue(path, answer);
    // A time left by the previous row would hide that this check did not set one.
    app.edit([](ServiceState& s) { s.state.last_checked.reset(); });
    EXPECT_EQ(outcome(run_check(service(), app.app())), "failed: " + c.error);
    EXPECT_EQ(state().last_checked.has_value(), c.checked);
  }
}

// Passes its own key argument to the base fixture in place of the default and reuses the rest of
// the set-up.
class UpdateCheckWithoutKey : public UpdateCheck {
 protected:
  UpdateCheckWithoutKey() : UpdateCheck("") {}
};

TEST_F(UpdateCheckWithoutKey, AComponentThatCannotBeBuiltStopsTheCheck) {
  update_server.serve(update_server.manifest("0.3.0"));
  EXPECT_EQ(outcome(run_check(service(), app.app())),
            "failed: " + std::string(kUpdateClientBuildFailed));
  // The manifest had been read when building the component failed, so the time is set. No record
  // of the component's phase exists, since its request never began.
  EXPECT_TRUE(state().last_checked.has_value());
  EXPECT_EQ(records_of_phase(kPhasePluginCheck), 0u);
}

// Goes through the page command, which answers while the check is still running and refuses a
// second one until the permit is back.
TEST_F(UpdateCheck, ThroughTheCommandOneCheckAtATime) {
  // The delayed answer keeps the first check running while the second call is made.
  update_server.answer({.status = 404, .head_delay = 300ms});
  EXPECT_EQ(app.call("main", "check_for_updates"), kNull);
  EXPECT_EQ(app.call("main", "check_for_updates"), fixtures::rejected(kUpdateBusy));
  ASSERT_TRUE(app.sim().pump_until([&] { return service().operation_lock().available(); }));
  // The permit can be free before the last announcement has reached the page, so the pending work
  // is finished before the events are read.
  app.sim().settle();
  EXPECT_EQ(state().status, UpdateStatus::channel_unavailable);
  EXPECT_EQ(state().error, "UPDATE_CHANNEL_UNAVAILABLE");
  EXPECT_EQ(statuses_announced(), (std::vector<std::string>{"checking", "channelUnavailable"}));
}

}  // namespace
}  // namespace updater
