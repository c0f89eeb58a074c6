// The update service's state: the start, every transition with its announcement and log record,
// failures, and the broken state lock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "framework/backends/headless/headless.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/updater/update_app.hpp"
#include "updater/startup.hpp"

namespace updater {
namespace {

using nlohmann::json;
using testing_support::kDashboard;
using testing_support::kSignIn;
using testing_support::UpdateApp;

// The text has to parse, because the result is dereferenced while the test program initializes.
// Defaults made from this version carry the preview channel, which the JSON answers and log
// records below expect.
const support::Version kRunning = *support::parse_version("0.3.0-rc.8");
// 2025-01-01T00:00:00Z, where the headless backend's wall clock starts.
constexpr std::uint64_t kWallStart = 1735689600;

using fixtures::read_file;
using fixtures::write_file;

// Only `expected_version` differs from the defaults, so a start from this file is decided by the
// comparison with the running version and by nothing else.
Preferences with_expected_version(std::string version) {
  Preferences preferences = default_preferences(kRunning);
  preferences.expected_version = std::move(version);
  return preferences;
}

// Each row checks two results of one start: the state it returns and what it leaves on disk. A
// rewrite with the right state, or the right state without its rewrite, therefore fails the row.
TEST(InitialUpdateState, FollowsThePreferencesFile) {
  const Preferences defaults = default_preferences(kRunning);
  Preferences cleared = defaults;
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no file
    UpdateStatus status;
    std::optional<std::string> error;  // or its prefix, for the reader's texts
    std::optional<Preferences> preferences;
    // Set only where the start has to write the file. Without it the bytes must equal the row's
    // own input, which proves that a failed start leaves the file alone.
    std::optional<std::string> file_after;  // none: as before
  };
  // An expected version equal to the running one is cleared and the file rewritten; a different
  // one stays in both state and file and fails the start. The comparison is on text, so
  // "v0.3.0-rc.8" does not match "0.3.0-rc.8". An unreadable file yields no preferences at all,
  // rather than the defaults.
  const std::vector<Case> cases = {
      {"no file: the defaults, written",
       {},
       UpdateStatus::idle,
       {},
       defaults,
       preferences_file_text(defaults)},
      {"the recorded installation took effect",
       preferences_file_text(with_expected_version("0.3.0-rc.8")),
       UpdateStatus::idle,
       {},
       defaults,
       preferences_file_text(defaults)},
      {"the recorded installation did not take effect",
       preferences_file_text(with_expected_version("0.2.9")),
       UpdateStatus::failed,
       "UPDATE_NOT_APPLIED: expected 0.2.9",
       with_expected_version("0.2.9"),
       {}},
      {"versions compare as text",
       preferences_file_text(with_expected_version("v0.3.0-rc.8")),
       UpdateStatus::failed,
       "UPDATE_NOT_APPLIED: expected v0.3.0-rc.8",
       with_expected_version("v0.3.0-rc.8"),
       {}},
      {"an invalid file", "{", UpdateStatus::failed, "UPDATE_PREFERENCES_INVALID: ", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that no preferences file or log from the row before can decide
    // the result.
    fixtures::TempDir dir;
    const auto path = dir.path() / kPreferencesFileName;
    if (c.file) write_file(path, *c.file);
    const UpdateState state = initial_update_state(path, kRunning);
    EXPECT_EQ(state.status, c.status);
    if (c.error) {
      ASSERT_TRUE(state.error.has_value());
      // A prefix is enough because the reader adds its own detail after
      // "UPDATE_PREFERENCES_INVALID: ". The failing text is streamed so that this detail shows in
      // the test output.
      EXPECT_TRUE(state.error->starts_with(*c.error)) << *state.error;
    } else {
      EXPECT_EQ(state.error, std::nullopt);
    }
    EXPECT_EQ(state.preferences, c.preferences);
    // Falls back from the expected rewrite to the input, and then to an empty text. For the
    // invalid row this means "{" must still be there after the start.
    EXPECT_EQ(read_file(path), c.file_after ? *c.file_after : c.file.value_or(""));
    EXPECT_EQ(state.revision, 0u);
    EXPECT_EQ(state.current_version, "0.3.0-rc.8");
    // Working out the initial state logs nothing, even when the outcome is a failure; the state
    // alone carries it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDiagnosticLogFileName));
  }
}

TEST(UpdateService, StartsWithSetupAndAnswersItsStateInKeyOrder) {
  UpdateApp app;
  ASSERT_TRUE(app.setup_result().has_value());
  app.show("main", kDashboard);
  auto page = app.sim().page("main");
  ASSERT_TRUE(page.has_value());
  auto answer = app.sim().invoke(*page, "get_update_state");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  // Compared as raw text, because parsing both sides would hide a changed key order. The nulls
  // matter as well: an absent value keeps its key.
  EXPECT_EQ(answer->json,
            R"({"protocolVersion":1,"revision":0,"currentVersion":"0.3.0-rc.8","status":"idle",)"
            R"("preferences":{"schemaVersion":1,"channel":"preview","autoCheck":true,)"
            R"("autoDownload":true,"snoozedCandidate":null,"snoozedUntil":0,)"
            R"("expectedVersion":null},"candidateId":null,"version":null,"notes":null,)"
            R"("downloadedBytes":0,"totalBytes":null,"lastChecked":null,"error":null,)"
            R"("operationId":null})");
  // The start itself wrote the defaults, as no file was there before. It leaves no log record and
  // does not hold the operation lock.
  EXPECT_TRUE(std::filesystem::exists(app.preferences_path()));
  EXPECT_TRUE(app.log_records().empty());
  EXPECT_TRUE(app.service().operation_lock().available());
}

TEST(UpdateService, AnUnreadablePreferencesFileStartsItFailed) {
  UpdateApp app(testing_support::without_background_checks(),
                [](const std::filesystem::path& folder) {
                  // The folder may not exist yet when this callback runs, and the file has to be
                  // in place before the start reads it.
                  std::filesystem::create_directories(folder);
                  write_file(folder / kPreferencesFileName, "{");
                });
  ASSERT_TRUE(app.setup_result().has_value());
  const UpdateState state = state_snapshot(app.service());
  EXPECT_EQ(state.status, UpdateStatus::failed);
  EXPECT_EQ(state.preferences, std::nullopt);
  // With no preferences in the state the caller gets an error, not the defaults, so a broken file
  // cannot pass for a user's choice.
  EXPECT_EQ(current_preferences(app.service()),
            std::unexpected(update_error_from_string("UPDATE_PREFERENCES_UNAVAILABLE")));
}

// Begins each test with a dashboard page listening in the main window, so that announcements can
// be counted. GoogleTest builds a new fixture for each test, hence revisions start at 0 and the
// log is empty.
class Transitions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    app.listen("main");
  }

  UpdateApp app;
};

// A package file holding `bytes`, as a finished download leaves it.
framework::DownloadedPackage package_of(std::string_view bytes) {
  auto package = framework::headless::stored_package(bytes);
  EXPECT_TRUE(package.has_value());
  return std::move(*package);
}

// The bytes of the candidate's package file; none without one.
std::optional<std::string> package_bytes(const ServiceState& s) {
  if (!s.candidate || !s.candidate->package) return std::nullopt;
  return fixtures::read_file(s.candidate->package->path());
}

// With `package` given, a real package file is stored, so tests can read its bytes back through
// the candidate. Without it the candidate is known but not downloaded.
UpdateCandidate candidate(std::string id, std::optional<std::string> package = {}) {
  return UpdateCandidate{.update = {.version = "0.4.0", .notes = "Fixes."},
                         .candidate_id = std::move(id),
                         .fingerprint = "fp-1",
                         .package = package ? std::optional(package_of(*package)) : std::nullopt};
}

// A remembered candidate with its package, shown in the state, during a download.
void downloading_with_package(ServiceState& s) {
  // Fills the service's own candidate and the fields the page sees, which are separate records
  // that transitions must keep in step.
  s.candidate = candidate("c-1", "bytes");
  s.state.candidate_id = "c-1";
  s.state.version = "0.4.0";
  s.state.notes = "Fixes.";
  s.state.status = UpdateStatus::downloading;
  s.state.operation_id = "op-1";
  // 3 and 9 differ from each other and from zero, so a transition that resets, keeps or swaps the
  // progress values shows up in the comparison. The error below is set for the same reason,
  // although the status is downloading.
  s.state.downloaded_bytes = 3;
  s.state.total_bytes = 9;
  s.state.error = "UPDATE_HTTP_503";
  s.state.preferences->snoozed_candidate = "fp-0";
  s.state.preferences->snoozed_until = kWallStart + 60;
}

// Table of transitions, each run from the same seeded state. A row describes only the fields that
// change; the loop compares the whole state, so a field changed without being named in `expect`
// fails the row.
TEST_F(Transitions, EachChangesItsFieldsAnnouncesAndLogsAsDocumented) {
  using TransitionFn = std::function<void(Service&, const framework::App&)>;
  struct Case {
    std::string name;
    TransitionFn transition;
    // The loop adds one revision after this has run. A row whose transition takes two must add the
    // other itself.
    std::function<void(UpdateState&)> expect;  // applied to the state before, revision aside
    bool logged;
    // For what a snapshot does not show, such as the package bytes, the fingerprint or the file on
    // disk.
    std::function<void(const ServiceState&)> check = {};
  };
  const std::vector<Case> cases = {
      {"clear_operation_id", clear_operation_id, [](UpdateState& s) { s.operation_id.reset(); },
       false},
      {"begin_download_operation keeping the snooze",
       [](Service& s, const framework::App& a) {
         EXPECT_TRUE(begin_download_operation(s, a, "op-2", SnoozeClearing::keep).has_value());
       },
       [](UpdateState& s) {
         // Status and error are not listed, so the old "UPDATE_HTTP_503" and the downloading
         // status must survive the start of a new operation. The total becomes unknown again
         // instead of staying 9.
         s.operation_id = "op-2";
         s.downloaded_bytes = 0;
         s.total_bytes.reset();
       },
       false},
      {"begin_download_operation clearing the snooze, in the file too",
       [](Service& s, const framework::App& a) {
         EXPECT_TRUE(begin_download_operation(s, a, "op-2", SnoozeClearing::clear).has_value());
       },
       [](UpdateState& s) {
         s.operation_id = "op-2";
         s.downloaded_bytes = 0;
         s.total_bytes.reset();
         s.preferences->snoozed_candidate.reset();
         s.preferences->snoozed_until = 0;
       },
       false,
       [this](const ServiceState& s) {
         // Reads the file back, since clearing the snooze in memory alone would bring it back at
         // the next start. Comparing with the optional in the state also fails if the state holds
         // no preferences.
         const auto file = read_update_preferences(app.preferences_path(), kRunning);
         ASSERT_TRUE(file.has_value());
         EXPECT_EQ(*file, s.state.preferences);
       }},
      {"set_operation_id",
       [](Service& s, const framework::App& a) { set_operation_id(s, a, "op-3"); },
       [](UpdateState& s) { s.operation_id = "op-3"; }, false},
      {"set_operation_id to the id it holds still takes its revision",
       [](Service& s, const framework::App& a) { set_operation_id(s, a, "op-1"); },
       [](UpdateState&) {}, false},
      {"clear_candidate with no candidate still takes its revision",
       [](Service& s, const framework::App& a) {
         // The first call removes the candidate and the second finds none, yet both count: two
         // revisions and two announcements.
         clear_candidate(s, a);
         clear_candidate(s, a);
       },
       [](UpdateState& s) {
         ++s.revision;  // the first of the two
         s.candidate_id.reset();
         s.version.reset();
       },
       false},
      {"set_candidate replaces the candidate and its package",
       [](Service& s, const framework::App& a) {
         set_candidate(s, a, {.version = "0.5.0", .notes = std::nullopt}, "c-2", "fp-2");
       },
       [](UpdateState& s) {
         // The new candidate has no notes, so the old "Fixes." must go rather than stay beside
         // version 0.5.0. Operation id, status and error are left as they were.
         s.candidate_id = "c-2";
         s.version = "0.5.0";
         s.notes.reset();
         s.downloaded_bytes = 0;
         s.total_bytes.reset();
       },
       false,
       [](const ServiceState& s) {
         ASSERT_TRUE(s.candidate.has_value());
         EXPECT_EQ(s.candidate->fingerprint, "fp-2");
         // The package "bytes" belonged to c-1. If it stayed, the new candidate would appear
         // downloaded with another version's file.
         EXPECT_EQ(package_bytes(s), std::nullopt);
       }},
      {"reset_download_progress", reset_download_progress,
       [](UpdateState& s) {
         s.downloaded_bytes = 0;
         s.total_bytes.reset();
       },
       false},
      {"clear_candidate keeps the notes", clear_candidate,
       [](UpdateState& s) {
         // Notes and progress stay, so the state still reads 3 of 9 bytes although the candidate
         // is gone.
         s.candidate_id.reset();
         s.version.reset();
       },
       false, [](const ServiceState& s) { EXPECT_FALSE(s.candidate.has_value()); }},
      {"set_download_progress",
       [](Service& s, const framework::App& a) { set_download_progress(s, a, 7, std::nullopt); },
       [](UpdateState& s) {
         // An unknown total replaces the known 9; it does not mean "keep the last value".
         s.downloaded_bytes = 7;
         s.total_bytes.reset();
       },
       false},
      {"finish_download keeps the package",
       [](Service& s, const framework::App& a) { finish_download(s, a, package_of("package!")); },
       [](UpdateState& s) {
         // The count is taken from the finished package: "package!" has 8 bytes. The total is not
         // adjusted and stays at the 9 seeded above.
         s.operation_id.reset();
         s.error.reset();
         s.downloaded_bytes = 8;
         s.status = UpdateStatus::ready;
       },
       false, [](const ServiceState& s) { EXPECT_EQ(package_bytes(s), "package!"); }},
      {"finish_download after a cancel drops it",
       [](Service& s, const framework::App& a) {
         // The flag has to be set before finish_download, which then drops the new package. The
         // status becomes available instead of ready, the count stays 3 and the earlier package
         // "bytes" is kept.
         s.cancel().store(true);
         finish_download(s, a, package_of("package!"));
         // The flag belongs to the service, which the rows share; left set, it could change the
         // outcome of the rows that follow.
         s.cancel().store(false);
       },
       [](UpdateState& s) {
         s.operation_id.reset();
         s.error.reset();
         s.status = UpdateStatus::available;
       },
       false, [](const ServiceState& s) { EXPECT_EQ(package_bytes(s), "bytes"); }},
      {"mark_checked", mark_checked, [](UpdateState& s) { s.last_checked = kWallStart; }, false},
      {"set_status clears the error",
       [](Service& s, const framework::App& a) { set_status(s, a, UpdateStatus::verifying); },
       [](UpdateState& s) {
         s.status = UpdateStatus::verifying;
         s.error.reset();
       },
       true},
      {"fail_operation",
       [](Service& s, const framework::App& a) {
         fail_operation(s, a, update_error_with_detail("UPDATE_SAVE_FAILED", "disk"));
       },
       [](UpdateState& s) {
         // The published text joins code and detail with ": ". The operation id is released, but
         // candidate id, version and progress stay.
         s.status = UpdateStatus::failed;
         s.error = "UPDATE_SAVE_FAILED: disk";
         s.operation_id.reset();
       },
       true,
       [](const ServiceState& s) {
         ASSERT_TRUE(s.candidate.has_value());
         // The candidate outlives the failure while its package does not, so nothing downloaded
         // remains attached to a failed update.
         EXPECT_EQ(package_bytes(s), std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeds the state again for each row, because all rows run on one service. The snapshot and
    // both counts are taken after this, so they measure the transition alone.
    app.edit(downloading_with_package);
    const UpdateState before = state_snapshot(app.service());
    const std::size_t events = app.received("main").size();
    const std::size_t records = app.log_records().size();

    c.transition(app.service(), app.app());

    UpdateState expected = before;
    c.expect(expected);
    // Revisions run on from row to row, so the expectation is relative to `before` and not a fixed
    // number.
    ++expected.revision;
    const UpdateState after = state_snapshot(app.service());
    EXPECT_EQ(after, expected);
    // One announcement per revision taken, the last one of the record as it now is.
    const auto payloads = app.received("main");
    // The revision difference gives the number of announcements: two for the doubled
    // clear_candidate, one for each other row.
    ASSERT_EQ(payloads.size(), events + (after.revision - before.revision));
    EXPECT_EQ(payloads.back(), UpdateApp::as_page_sees(after));
    const auto lines = app.log_records();
    // Only rows marked `logged` add a record, and exactly one. Logging a progress change, for
    // instance, would fail here.
    ASSERT_EQ(lines.size(), records + (c.logged ? 1 : 0));
    if (c.logged) {
      EXPECT_EQ(lines.back()["event"], "desktop_update");
      EXPECT_EQ(lines.back()["status"], to_string(after.status));
      // Holds for fail_operation too, because the failure keeps the candidate's version in the
      // state.
      EXPECT_EQ(lines.back()["targetVersion"], "0.4.0");
      EXPECT_EQ(lines.back()["channel"], "preview");
      EXPECT_EQ(lines.back()["currentVersion"], "0.3.0-rc.8");
    }
    if (c.check) app.service().inspect([&](const ServiceState& s) { c.check(s); });
  }
}

// The status follows the entire published text, while the logged code comes from its start.
// "UPDATE_WITHDRAWN" gives withdrawn, but "UPDATE_WITHDRAWN: superseded" gives failed, and both
// log the code UPDATE_WITHDRAWN.
TEST_F(Transitions, FailuresChooseTheirStatusByTheWholeText) {
  struct Case {
    UpdateError failure;
    std::string text;  // as published
    UpdateStatus status;
    // Null and an empty string are different results: ":x" logs "" because nothing precedes the
    // colon, while a text with no usable code logs null.
    json error_code;
  };
  // Near misses of a code. Lower case does not count, an empty detail still adds ": " and so gives
  // failed, and 81 letters before the colon are too many to be logged as a code. A 404 is
  // published as a code of its own, without the number or the delay.
  const std::vector<Case> cases = {
      {update_error_from_string("UPDATE_WITHDRAWN"), "UPDATE_WITHDRAWN", UpdateStatus::withdrawn,
       "UPDATE_WITHDRAWN"},
      {update_error_with_detail("UPDATE_WITHDRAWN", "superseded"), "UPDATE_WITHDRAWN: superseded",
       UpdateStatus::failed, "UPDATE_WITHDRAWN"},
      {external_update_error("update_withdrawn"), "update_withdrawn", UpdateStatus::failed,
       nullptr},
      // A text from outside that is the code alone is that code.
      {external_update_error("UPDATE_WITHDRAWN"), "UPDATE_WITHDRAWN", UpdateStatus::withdrawn,
       "UPDATE_WITHDRAWN"},
      {http_status_error(404, std::chrono::seconds(30)), "UPDATE_CHANNEL_UNAVAILABLE",
       UpdateStatus::channel_unavailable, "UPDATE_CHANNEL_UNAVAILABLE"},
      {update_error_from_string("DISTRIBUTION_PAUSED"), "DISTRIBUTION_PAUSED",
       UpdateStatus::distribution_paused, "DISTRIBUTION_PAUSED"},
      {update_error_with_detail("DISTRIBUTION_PAUSED", ""),
       "DISTRIBUTION_PAUSED: ", UpdateStatus::failed, "DISTRIBUTION_PAUSED"},
      {attempt_timed_out_error(), "UPDATE_NETWORK: timeout (operation timed out)",
       UpdateStatus::failed, "UPDATE_NETWORK"},
      {external_update_error("relative URL without a base"), "relative URL without a base",
       UpdateStatus::failed, nullptr},
      {external_update_error(":x"), ":x", UpdateStatus::failed, ""},
      {external_update_error(std::string(81, 'A') + ": long"), std::string(81, 'A') + ": long",
       UpdateStatus::failed, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    app.edit(downloading_with_package);
    // Set to true first, so that the check below proves the failure switched it off.
    app.service().automatic_download().store(true);
    auto channel = support::make_one_shot<SaveAcknowledgement>();
    auto& receiver = channel.second;
    // Moves the sender into the service, which then owns the only one. Only its destruction, or an
    // answer, can end the wait on `receiver`.
    app.edit(
        [&](ServiceState& s) { s.pending_save_acknowledgement.emplace(std::move(channel.first)); });

    fail_operation(app.service(), app.app(), c.failure);

    const UpdateState state = state_snapshot(app.service());
    EXPECT_EQ(state.status, c.status);
    EXPECT_EQ(state.error, c.text);
    EXPECT_EQ(state.operation_id, std::nullopt);
    // Progress, the candidate and its identity stay; the package and the pending answer go.
    EXPECT_EQ(state.downloaded_bytes, 3u);
    EXPECT_EQ(state.total_bytes, 9u);
    EXPECT_EQ(state.candidate_id, "c-1");
    // "Closed" rather than "empty" shows that the sender was dropped without an answer. Whoever
    // waits for the save is released instead of waiting on.
    EXPECT_EQ(receiver.try_receive(), std::unexpected(support::OneShotEmpty::closed));
    EXPECT_FALSE(app.service().automatic_download().load());
    EXPECT_EQ(app.log_records().back()["errorCode"], c.error_code);
  }
}

TEST_F(Transitions, AreKeptAndLoggedWhenNoDashboardPageCanHearThem) {
  // The main window on a sign-in page, then no main window at all.
  app.show("main", kSignIn);
  // The page does listen, so the empty list below is due to its being a sign-in page and not to a
  // missing listener.
  app.listen("main");
  set_status(app.service(), app.app(), UpdateStatus::checking);
  EXPECT_TRUE(app.received("main").empty());
  EXPECT_EQ(state_snapshot(app.service()).revision, 1u);

  ASSERT_TRUE(app.app().get_window("main")->destroy().has_value());
  // Lets the destruction finish, so that the failure below really runs without a main window.
  app.sim().settle();
  fail_operation(app.service(), app.app(), update_error_from_string("UPDATE_BUDGET_EXHAUSTED"));
  const UpdateState state = state_snapshot(app.service());
  // Both transitions counted although no page heard them: checking took revision 1, the failure 2.
  EXPECT_EQ(state.revision, 2u);
  EXPECT_EQ(state.status, UpdateStatus::failed);

  const auto lines = app.log_records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["status"], "checking");
  EXPECT_EQ(lines[1]["errorCode"], "UPDATE_BUDGET_EXHAUSTED");
}

TEST_F(Transitions, SuccessiveAnnouncementsCarryConsecutiveRevisions) {
  set_status(app.service(), app.app(), UpdateStatus::checking);
  mark_checked(app.service(), app.app());
  const auto payloads = app.received("main");
  ASSERT_EQ(payloads.size(), 2u);
  // Each transition announces its own revision, so two in a row are neither merged into one
  // payload nor sent out of order.
  EXPECT_EQ(payloads[1]["revision"].get<std::uint64_t>(),
            payloads[0]["revision"].get<std::uint64_t>() + 1);
  EXPECT_EQ(payloads[1]["lastChecked"], kWallStart);
}

TEST_F(Transitions, EveryTransitionIsCountedButARefusedOrInapplicableOne) {
  using Outcome = std::expected<void, std::string>;
  Service& service = app.service();
  const UpdateState before = state_snapshot(service);
  const std::size_t events = app.received("main").size();

  // Nothing the page sees changed: still a revision, announced, and the status record.
  service.transition(app.app(), Logged::status, [&](ServiceState& s) {
    // Changes the notes and puts them back, so the state ends as it began. The service does not
    // compare before and after: a successful edit counts in any case.
    s.state.notes = "same";
    s.state.notes = before.notes;
  });
  UpdateState unchanged = before;
  ++unchanged.revision;
  EXPECT_EQ(state_snapshot(service), unchanged);
  ASSERT_EQ(app.received("main").size(), events + 1);
  EXPECT_EQ(app.received("main").back(), UpdateApp::as_page_sees(unchanged));
  ASSERT_EQ(app.log_records().size(), 1u);
  EXPECT_EQ(app.log_records().back()["status"], "idle");

  // Refused: no revision, no announcement, no record.
  const Outcome refused = service.transition(app.app(), Logged::status, [](ServiceState&) -> Outcome {
    // The error returned by the edit is what refuses the transition, and the caller receives it
    // unchanged.
    return std::unexpected("UPDATE_NOT_READY");
  });
  EXPECT_EQ(refused, Outcome(std::unexpected("UPDATE_NOT_READY")));
  EXPECT_EQ(state_snapshot(service), unchanged);
  EXPECT_EQ(app.received("main").size(), events + 1);
  EXPECT_EQ(app.log_records().size(), 1u);

  // A condition that does not hold runs no edit at all; one that holds is a transition.
  bool edited = false;
  // `holds` stands in for a condition on the state. The edit records that it ran, because an
  // unchanged state alone would not prove that it was skipped.
  const auto when = [&](bool holds) {
    return service.transition_if(
        app.app(), Logged::no, [&](const ServiceState&) { return holds; },
        [&](ServiceState& s) -> Outcome {
          edited = true;
          s.state.downloaded_bytes = 5;
          return {};
        });
  };
  // An empty optional means the condition failed. It is distinct from an Outcome holding an error,
  // which means the edit ran and refused.
  EXPECT_EQ(when(false), std::nullopt);
  EXPECT_FALSE(edited);
  EXPECT_EQ(state_snapshot(service), unchanged);
  EXPECT_EQ(when(true), std::optional<Outcome>(Outcome()));
  EXPECT_TRUE(edited);
  EXPECT_EQ(state_snapshot(service).downloaded_bytes, 5u);
  EXPECT_EQ(state_snapshot(service).revision, unchanged.revision + 1);
  EXPECT_EQ(app.received("main").size(), events + 2);

  // A value the edit took out comes back to the caller.
  const auto taken = service.transition(
      app.app(), Logged::no, [](ServiceState& s) -> std::expected<std::uint64_t, std::string> {
        // Returns the 5 written by the transition above and leaves 0, in one step, so no other
        // caller can take the same value.
        return std::exchange(s.state.downloaded_bytes, 0);
      });
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, 5u);
  EXPECT_EQ(state_snapshot(service).downloaded_bytes, 0u);
  // Two revisions after `unchanged`: one for the condition that held, one for this exchange. The
  // refused and the skipped edit took none.
  EXPECT_EQ(state_snapshot(service).revision, unchanged.revision + 2);
}

TEST_F(Transitions, TheSaveHandshakeIsNoTransition) {
  Service& service = app.service();
  // The acknowledgement below names "op-1", so that operation has to be the current one. The
  // snapshot follows this edit to keep it out of the comparison.
  app.edit([](ServiceState& s) { s.state.operation_id = "op-1"; });
  const UpdateState before = state_snapshot(service);
  const std::size_t events = app.received("main").size();
  auto [sender, receiver] = support::make_one_shot<SaveAcknowledgement>();
  service.await_save_acknowledgement(std::move(sender));
  EXPECT_TRUE(service.record_save_acknowledgement("op-1", std::nullopt).has_value());
  // No error was passed in, so the waiting side gets a default acknowledgement. The answer travels
  // through the channel alone, and state, revision and page stay untouched.
  EXPECT_EQ(receiver.try_receive(), SaveAcknowledgement());
  EXPECT_EQ(state_snapshot(service), before);
  EXPECT_EQ(app.received("main").size(), events);
}

TEST_F(Transitions, ABrokenStateLockIsAnInternalFault) {
  app.service().mark_state_broken();
  // Covers reads as well as transitions: a snapshot of a state that may be half changed is refused
  // just like a write.
  const std::vector<std::function<void()>> operations = {
      [&] { set_status(app.service(), app.app(), UpdateStatus::checking); },
      [&] { fail_operation(app.service(), app.app(), update_error_from_string("UPDATE_BUSY")); },
      [&] { set_operation_id(app.service(), app.app(), "op"); },
      [&] { state_snapshot(app.service()); },
      [&] { (void)current_preferences(app.service()); },
  };
  for (const auto& operation : operations) EXPECT_THROW(operation(), UpdateStateFault);
  // The fault is thrown before anything is announced or logged, so no page or log shows a
  // transition that did not happen.
  EXPECT_TRUE(app.received("main").empty());
  EXPECT_TRUE(app.log_records().empty());
}

TEST(UpdateStateJson, WritesEveryKeyInOrderAndAbsentValuesAsNull) {
  // Sets only some of the optional fields, so the text shows both forms: a set total as 10 and an
  // unset one such as "lastChecked" as null. The byte count is no optional and is written as 0.
  UpdateState state;
  state.current_version = "1.0.0";
  state.status = UpdateStatus::waiting_for_idle;
  state.total_bytes = 10;
  state.operation_id = "op";
  EXPECT_EQ(update_state_to_json(state).dump(),
            R"({"protocolVersion":1,"revision":0,"currentVersion":"1.0.0",)"
            R"("status":"waitingForIdle","preferences":null,"candidateId":null,"version":null,)"
            R"("notes":null,"downloadedBytes":0,"totalBytes":10,"lastChecked":null,"error":null,)"
            R"("operationId":"op"})");
}

TEST(UnixTimeSecs, IsZeroBeforeNineteenSeventy) {
  // Five seconds before the epoch. The result is unsigned, so a plain conversion of -5 would wrap
  // to a huge time instead of 0.
  framework::headless::ManualClock before_epoch(
      std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(unix_time_secs(before_epoch), 0u);
  // 12,999 ms must give 12: the fraction is cut off, not rounded up to 13.
  framework::headless::ManualClock after(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(12'999)));
  EXPECT_EQ(unix_time_secs(after), 12u);
}

}  // namespace
}  // namespace updater
