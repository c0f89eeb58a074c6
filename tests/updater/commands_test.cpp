// The update commands through the page channel: argument failures, the caller check, the bodies
// that cancel, acknowledge a save, change the preferences and snooze, the broken state lock and
// the operation permit.
#include "updater/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include "page_calls/access.hpp"
#include "tests/updater/update_app.hpp"
#include "updater/service.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using fixtures::Answer;
using fixtures::rejected;
using nlohmann::json;
using testing_support::kDashboard;
using testing_support::kSignIn;
using testing_support::UpdateApp;

// Where the simulated wall clock starts, in Unix seconds. Ends of snoozes are compared with it
// exactly, so a test that moves the clock must add its steps.
constexpr std::uint64_t kWallStart = 1735689600;
// The answer of a command that succeeds without a result.
const Answer kNull{true, nullptr};

// Builds the full text the page receives for a bad argument. The tests compare whole messages, so
// a change of wording in the program has to be repeated here.
std::string invalid(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// A missing key is reported as an invalid argument whose detail names the command and the key once
// more, so both occur twice in the text.
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

// Calls the commands the way a page does and looks at the result in the service, in the
// announcements and in the preferences file. Operations are mostly imitated by editing the state,
// so no download or installation has to run.
class UpdateCommands : public testing::Test {
 protected:
  // The dashboard is a page the caller check accepts; tests that need a refusal show the sign-in
  // page instead.
  void SetUp() override {
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    app.listen("main");
  }

  Service& service() { return app.service(); }
  UpdateState state() { return state_snapshot(service()); }

  // A download of candidate "c-1" (fingerprint "fp-1") as operation "op-1", in `status`.
  void running(UpdateStatus status) {
    // Sets just the state. No task runs and the permit is not taken, so a test that needs the
    // service busy must acquire the permit itself.
    app.edit([&](ServiceState& s) {
      s.candidate = UpdateCandidate{.update = {.version = "0.4.0", .notes = std::nullopt},
                                    .candidate_id = "c-1",
                                    .fingerprint = "fp-1",
                                    .package = std::nullopt};
      s.state.candidate_id = "c-1";
      s.state.version = "0.4.0";
      s.state.status = status;
      s.state.operation_id = "op-1";
    });
  }

  // Binary mode keeps line endings as they are on disk, so the text can be compared byte for byte.
  // A file that does not exist reads as empty.
  std::string preferences_file() const {
    std::ifstream in(app.preferences_path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Goes through the page command and so covers the arguments, the caller check and the permit;
  // other tests call apply_update_preferences() directly.
  Answer set_preferences(std::string channel, bool auto_check, bool auto_download) {
    return app.call(
        "main", "set_update_preferences",
        json{{"channel", channel}, {"autoCheck", auto_check}, {"autoDownload", auto_download}});
  }

  UpdateApp app;
};

// The order shows in rows that are wrong in two ways. A cancel without an id from the sign-in page
// is told of the missing key, not of the denied access, so the arguments are read before the
// caller is checked.
TEST_F(UpdateCommands, ArgumentsComeFirstThenTheCallerThenTheBody) {
  struct Case {
    std::string name;
    std::string_view page;
    std::string command;
    json body;
    Answer answer;
  };
  const json prefs{{"channel", "stable"}, {"autoCheck", true}, {"autoDownload", false}};
  // The arguments of one command are read in turn and the first bad one is reported: with channel
  // 3 and autoCheck 1, the message is about channel. A null error counts as absent, so that call
  // gets as far as the body and fails there because no such operation runs.
  const std::vector<Case> cases = {
      {"state from a sign-in page", kSignIn, "get_update_state", json::object(),
       rejected(page_calls::kDesktopAccessDenied)},
      {"cancel without an id", kSignIn, "cancel_update_download", json::object(),
       rejected(missing("operationId", "cancel_update_download"))},
      {"cancel with a number", kDashboard, "cancel_update_install", json{{"operationId", 5}},
       rejected(invalid("operationId", "cancel_update_install",
                        "invalid type: integer `5`, expected a string"))},
      {"cancel from a sign-in page", kSignIn, "cancel_update_install", json{{"operationId", "op"}},
       rejected(page_calls::kDesktopAccessDenied)},
      {"cancel with nothing running", kDashboard, "cancel_update_download",
       json{{"operationId", "op"}}, rejected("UPDATE_NOT_CANCELLABLE")},
      {"acknowledge with a number as error", kDashboard, "acknowledge_update_save",
       json{{"operationId", "op"}, {"error", 7}},
       rejected(invalid("error", "acknowledge_update_save",
                        "invalid type: integer `7`, expected a string"))},
      {"acknowledge with a null error", kDashboard, "acknowledge_update_save",
       json{{"operationId", "op"}, {"error", nullptr}}, rejected("UPDATE_OPERATION_EXPIRED")},
      {"acknowledge without an id", kDashboard, "acknowledge_update_save", json{{"error", "x"}},
       rejected(missing("operationId", "acknowledge_update_save"))},
      {"preferences: a capital letter", kDashboard, "set_update_preferences",
       json{{"channel", "Stable"}, {"autoCheck", true}, {"autoDownload", true}},
       rejected(invalid("channel", "set_update_preferences",
                        "unknown variant `Stable`, expected `stable` or `preview`"))},
      {"preferences: a one-key map with a value", kDashboard, "set_update_preferences",
       json{{"channel", {{"preview", 1}}}, {"autoCheck", true}, {"autoDownload", true}},
       rejected(invalid("channel", "set_update_preferences",
                        "invalid type: integer `1`, expected unit"))},
      {"preferences: channel before autoCheck", kSignIn, "set_update_preferences",
       json{{"channel", 3}, {"autoCheck", 1}},
       rejected(invalid("channel", "set_update_preferences",
                        "invalid type: integer `3`, expected string or map"))},
      {"preferences: autoCheck not a boolean", kSignIn, "set_update_preferences",
       json{{"channel", "stable"}, {"autoCheck", 1}, {"autoDownload", true}},
       rejected(invalid("autoCheck", "set_update_preferences",
                        "invalid type: integer `1`, expected a boolean"))},
      {"preferences: autoDownload missing", kSignIn, "set_update_preferences",
       json{{"channel", "stable"}, {"autoCheck", true}},
       rejected(missing("autoDownload", "set_update_preferences"))},
      {"preferences from a sign-in page", kSignIn, "set_update_preferences", prefs,
       rejected(page_calls::kDesktopAccessDenied)},
      {"preferences: the map form of a channel", kDashboard, "set_update_preferences",
       json{{"channel", {{"preview", nullptr}}}, {"autoCheck", true}, {"autoDownload", true}},
       kNull},
      {"snooze without an id", kDashboard, "snooze_update", json::object(),
       rejected(missing("candidateId", "snooze_update"))},
      {"snooze of an unknown candidate", kDashboard, "snooze_update", json{{"candidateId", "c-9"}},
       rejected("UPDATE_CANDIDATE_EXPIRED")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page shown in the window decides the caller check, so it is set again for each row.
    app.show("main", c.page);
    EXPECT_EQ(app.call("main", c.command, c.body), c.answer);
  }
}

// A cancel needs both the exact id of the current operation and a status that can still be
// stopped. While a package is downloaded or verified it also snoozes the offer, as an automatic
// download could otherwise begin again at the next check.
TEST_F(UpdateCommands, CancelStopsOnlyTheRunningDownloadOrInstallation) {
  struct Case {
    UpdateStatus status;
    std::string operation_id;
    Answer answer;
    // Whether the cancel is also expected to snooze the offer for a day.
    bool snoozes;
  };
  // The id is compared with its case: OP-1 does not cancel op-1. Once the status is installing,
  // the right id no longer helps either.
  const std::vector<Case> cases = {
      {UpdateStatus::downloading, "op-1", kNull, true},
      {UpdateStatus::verifying, "op-1", kNull, true},
      {UpdateStatus::preparing, "op-1", kNull, false},
      {UpdateStatus::waiting_for_idle, "op-1", kNull, false},
      {UpdateStatus::downloading, "op-2", rejected("UPDATE_NOT_CANCELLABLE"), false},
      {UpdateStatus::downloading, "OP-1", rejected("UPDATE_NOT_CANCELLABLE"), false},
      {UpdateStatus::checking, "op-1", rejected("UPDATE_NOT_CANCELLABLE"), false},
      {UpdateStatus::ready, "op-1", rejected("UPDATE_NOT_CANCELLABLE"), false},
      {UpdateStatus::installing, "op-1", rejected("UPDATE_NOT_CANCELLABLE"), false},
  };
  // Both names are run through the same rows, since either command stops a download as well as an
  // installation.
  for (const auto& command : {"cancel_update_download", "cancel_update_install"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " in " + std::string(to_string(c.status)) + " of " +
                   c.operation_id);
      // Undoes the cancel of the previous row; a flag still set would make a refused cancel look
      // accepted.
      service().cancel().store(false);
      running(c.status);
      // Removes the snooze a previous row may have stored, so that the one found afterwards comes
      // from this call.
      app.edit([](ServiceState& s) {
        s.state.preferences->snoozed_candidate.reset();
        s.state.preferences->snoozed_until = 0;
      });
      const UpdateState before = state();
      const std::size_t events = app.received("main").size();

      EXPECT_EQ(app.call("main", command, json{{"operationId", c.operation_id}}), c.answer);

      // The flag is set exactly when the command resolved; a refused cancel must not stop the
      // operation that is running.
      EXPECT_EQ(service().cancel().load(), c.answer.resolved);
      const UpdateState after = state();
      // The cancel itself changes nothing visible; the running flow notices the flag.
      EXPECT_EQ(after.status, c.status);
      EXPECT_EQ(after.operation_id, "op-1");
      if (c.snoozes) {
        EXPECT_EQ(after.preferences->snoozed_candidate, "fp-1");
        EXPECT_EQ(after.preferences->snoozed_until, kWallStart + 86400);
        // The one revision belongs to the snooze. The cancel flag is not part of the visible state
        // and takes none.
        EXPECT_EQ(after.revision, before.revision + 1);
        EXPECT_EQ(app.received("main").size(), events + 1);
        EXPECT_NE(preferences_file().find("\"snoozedCandidate\": \"fp-1\""), std::string::npos);
      } else {
        // The whole record is compared, the revision included, so not even an empty transition may
        // have happened.
        EXPECT_EQ(after, before);
        EXPECT_EQ(app.received("main").size(), events);
      }
    }
  }
}

// The flag is set before the snooze is tried. A page that gets this failure has stopped the
// download all the same, and just the snooze is missing.
TEST_F(UpdateCommands, ACancelWhoseSnoozeFailsAnswersTheSnoozesFailure) {
  running(UpdateStatus::downloading);
  app.edit([](ServiceState& s) { s.candidate.reset(); });  // shown, but no longer remembered
  EXPECT_EQ(app.call("main", "cancel_update_download", json{{"operationId", "op-1"}}),
            rejected("UPDATE_CANDIDATE_EXPIRED"));
  EXPECT_TRUE(service().cancel().load());
}

// An installation waits on the receiver of a one-shot channel while the state holds the sender.
// The command first compares the operation id, then takes the sender out and sends, so a second
// call finds nothing to send on.
TEST_F(UpdateCommands, ASaveAcknowledgementReachesTheWaitingInstallationOnce) {
  const auto acknowledge = [&](std::string id, json error) {
    json body{{"operationId", id}};
    // A discarded JSON value stands for leaving the key out. It has to differ from null and from
    // an empty string, which are both sent to the command as they are.
    if (!error.is_discarded()) body["error"] = error;
    return app.call("main", "acknowledge_update_save", body);
  };
  // Plays the part of an installation waiting for the page to save: the sender goes into the
  // state, and the caller keeps the receiver. Dropping the receiver means that nobody waits any
  // more.
  const auto waiting = [&] {
    running(UpdateStatus::preparing);
    auto channel = support::make_one_shot<SaveAcknowledgement>();
    app.edit(
        [&](ServiceState& s) { s.pending_save_acknowledgement.emplace(std::move(channel.first)); });
    return std::move(channel.second);
  };
  const json absent = json(json::value_t::discarded);
  {
    SCOPED_TRACE("saved");
    auto receiver = waiting();
    const UpdateState before = state();
    EXPECT_EQ(acknowledge("op-0", absent), rejected("UPDATE_OPERATION_EXPIRED"));
    // The call with the wrong id has not used up the sender, so the right one can still get
    // through.
    EXPECT_EQ(receiver.try_receive(), std::unexpected(support::OneShotEmpty::pending));
    EXPECT_EQ(acknowledge("op-1", absent), kNull);
    // A default acknowledgement is a success, which is what the waiting side gets when the page
    // names no error.
    EXPECT_EQ(receiver.try_receive(), SaveAcknowledgement());
    EXPECT_EQ(acknowledge("op-1", absent), rejected("UPDATE_SAVE_NOT_PENDING"));
    EXPECT_EQ(state(), before);  // no revision, no event
  }
  {
    SCOPED_TRACE("the page's failure, even an empty one");
    auto receiver = waiting();
    // The presence of the error decides, not its content: an empty text still reports a failed
    // save.
    EXPECT_EQ(acknowledge("op-1", ""), kNull);
    const auto message = receiver.try_receive();
    // Two layers: the outer value says that a message arrived, the inner one is the page's answer
    // and must be a failure.
    ASSERT_TRUE(message.has_value() && !message->has_value());
    EXPECT_EQ(describe_update_error(message->error()), "UPDATE_SAVE_FAILED: ");
  }
  {
    SCOPED_TRACE("the installation stopped listening");
    { auto receiver = waiting(); }
    // The receiver is gone, so sending fails and the operation counts as expired. The sender was
    // taken out all the same, hence the different answer to the second call.
    EXPECT_EQ(acknowledge("op-1", nullptr), rejected("UPDATE_OPERATION_EXPIRED"));
    EXPECT_EQ(acknowledge("op-1", nullptr), rejected("UPDATE_SAVE_NOT_PENDING"));
  }
  {
    SCOPED_TRACE("the installation failed first");
    auto receiver = waiting();
    // A failed operation gives up its id, so a late acknowledgement is already refused at the
    // comparison of ids.
    fail_operation(service(), app.app(), update_error_from_string("UPDATE_SAVE_TIMEOUT"));
    EXPECT_EQ(acknowledge("op-1", absent), rejected("UPDATE_OPERATION_EXPIRED"));
  }
}

// Follows accepted changes to the file, the state and the page, first on the same channel and then
// across a change of channel, which also drops what belonged to the old one.
TEST_F(UpdateCommands, PreferencesAreWrittenStoredAndAnnounced) {
  // Unchanged values: the file is written again, and the change takes its revision all the same.
  const std::uint64_t revision = state().revision;
  const std::size_t events = app.received("main").size();
  // With the old file gone, its existence after the call proves that it was written, though no
  // value changed.
  std::filesystem::remove(app.preferences_path());
  EXPECT_EQ(set_preferences("preview", true, true), kNull);
  EXPECT_TRUE(std::filesystem::exists(app.preferences_path()));
  EXPECT_EQ(state().revision, revision + 1);
  EXPECT_EQ(app.received("main").size(), events + 1);
  EXPECT_EQ(set_preferences("preview", false, true), kNull);
  EXPECT_EQ(state().revision, revision + 2);
  EXPECT_EQ(app.received("main").back()["revision"], revision + 2);

  // Another channel clears the snooze and forgets the candidate; the error stays.
  running(UpdateStatus::available);
  // Builds a failed update with leftovers in the fields a change of channel should clear, and an
  // error that it should leave.
  app.edit([](ServiceState& s) {
    s.state.status = UpdateStatus::failed;
    s.state.error = "UPDATE_HTTP_503";
    s.state.operation_id.reset();
    s.state.notes = "Fixes.";
    s.state.preferences->snoozed_candidate = "fp-1";
    s.state.preferences->snoozed_until = 99;
  });
  EXPECT_EQ(set_preferences("stable", false, true), kNull);
  const UpdateState after = state();
  // The failed status referred to the offer of the old channel, so it falls back to idle together
  // with the id, version and notes.
  EXPECT_EQ(after.status, UpdateStatus::idle);
  EXPECT_EQ(after.error, "UPDATE_HTTP_503");
  EXPECT_EQ(after.candidate_id, std::nullopt);
  EXPECT_EQ(after.version, std::nullopt);
  EXPECT_EQ(after.notes, std::nullopt);
  // Starts from the defaults of the running version and changes the two values the calls above
  // changed. Comparing whole records then also shows that the snooze is gone.
  Preferences expected = default_preferences(*support::parse_version("0.3.0-rc.8"));
  expected.channel = UpdateChannel::stable;
  expected.auto_check = false;
  EXPECT_EQ(after.preferences, expected);
  EXPECT_EQ(preferences_file(), preferences_file_text(expected));
  EXPECT_FALSE(
      app.service().inspect([](const ServiceState& s) { return s.candidate.has_value(); }));
  EXPECT_TRUE(app.log_records().empty());
  EXPECT_TRUE(service().operation_lock().available());
}

// The command does not wait for the permit. When it is taken, the state decides: a running
// download lets a change through if the channel stays the same, and the other rows are refused as
// busy.
TEST_F(UpdateCommands, PreferencesWaitForNoOperationButARunningDownloadOnTheSameChannel) {
  auto permit = service().operation_lock().try_acquire();
  ASSERT_TRUE(permit.has_value());
  struct Case {
    UpdateStatus status;
    std::string channel;
    Answer answer;
  };
  // The current channel is preview. Choosing stable during a download would drop the offer being
  // downloaded, so it is refused, while preview leaves the offer alone and passes.
  for (const auto& c : std::vector<Case>{
           {UpdateStatus::checking, "preview", rejected("UPDATE_BUSY")},
           {UpdateStatus::downloading, "stable", rejected("UPDATE_BUSY")},
           {UpdateStatus::downloading, "preview", kNull},
       }) {
    SCOPED_TRACE(std::string(to_string(c.status)) + " " + c.channel);
    running(c.status);
    EXPECT_EQ(set_preferences(c.channel, true, true), c.answer);
  }
  // The accepted change went through without the permit and must not give back one it never held.
  EXPECT_FALSE(service().operation_lock().available());  // still the running operation's

  // Turning automatic downloads off stops a check's automatic download only.
  for (const bool automatic : {false, true}) {
    // Both flags are set anew in each round. The state is still the download of the last row, so
    // the automatic flag alone makes the difference.
    service().cancel().store(false);
    service().automatic_download().store(automatic);
    EXPECT_EQ(set_preferences("preview", true, false), kNull);
    EXPECT_EQ(service().cancel().load(), automatic);
  }

  // Given back on another thread, as a finished task does: the command runs again.
  std::thread([p = std::move(*permit)] {}).join();
  // The same status was refused above while the permit was held. With the permit free it does not
  // matter, because the status is consulted just when the permit is taken.
  running(UpdateStatus::checking);
  EXPECT_EQ(set_preferences("stable", true, true), kNull);
}

// The file is written before the new values are stored in memory. If the write fails, memory still
// agrees with what a restart would read.
TEST_F(UpdateCommands, AFailedWriteChangesNothingAndGivesThePermitBack) {
  const UpdateState before = state();
  // A folder in the file's place: the replacement cannot rename over it, whoever runs the test.
  std::filesystem::remove(app.preferences_path());
  // The folder is not empty, so a rename cannot replace it.
  std::filesystem::create_directories(app.preferences_path() / "occupied");
  const Answer answer = set_preferences("stable", false, false);
  // The snooze and the cancel need a candidate, and the cancel a running download; both end in the
  // same failing write.
  running(UpdateStatus::downloading);
  const Answer snooze = app.call("main", "snooze_update", json{{"candidateId", "c-1"}});
  const Answer cancel = app.call("main", "cancel_update_download", json{{"operationId", "op-1"}});

  for (const Answer& failure : {answer, snooze, cancel}) {
    ASSERT_FALSE(failure.resolved);
    EXPECT_TRUE(failure.value.get<std::string>().starts_with("UPDATE_PREFERENCES_WRITE_FAILED: "))
        << failure;
  }
  // Just the preferences are compared, since running() has changed other fields on purpose.
  EXPECT_EQ(state().preferences, before.preferences);
  EXPECT_TRUE(std::filesystem::is_directory(app.preferences_path() / "occupied"));
  // A failed replacement must also remove its temporary file, or each attempt would leave one
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(app.data_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
  // The permit taken by the failed change is free again: another change is accepted.
  EXPECT_TRUE(service().operation_lock().available());
  std::filesystem::remove_all(app.preferences_path());
  running(UpdateStatus::idle);
  EXPECT_EQ(set_preferences("stable", false, false), kNull);
}

// The end of a snooze is counted from the time of the call, not added to an earlier end, and
// snoozing the same offer again is allowed.
TEST_F(UpdateCommands, SnoozeMovesTheSnoozeToADayAfterEachCall) {
  running(UpdateStatus::ready);
  EXPECT_EQ(app.call("main", "snooze_update", json{{"candidateId", "c-2"}}),
            rejected("UPDATE_CANDIDATE_EXPIRED"));
  // The first call comes at the start time, the second an hour later.
  for (const auto step : {std::chrono::seconds(0), std::chrono::seconds(3600)}) {
    ASSERT_TRUE(app.sim().advance(step).has_value());
    const std::uint64_t revision = state().revision;
    EXPECT_EQ(app.call("main", "snooze_update", json{{"candidateId", "c-1"}}), kNull);
    const UpdateState after = state();
    EXPECT_EQ(after.preferences->snoozed_candidate, "fp-1");
    EXPECT_EQ(after.preferences->snoozed_until, unix_time_secs(app.sim().clock()) + kSnoozeSeconds);
    EXPECT_EQ(after.status, UpdateStatus::ready);
    EXPECT_EQ(after.revision, revision + 1);
  }
  // 1735689600 + 3600 + 86400 = 1735779600. Had the second call extended the first snooze, the end
  // would lie another 82800 s further on.
  EXPECT_EQ(state().preferences->snoozed_until, kWallStart + 3600 + 86400);
  EXPECT_TRUE(app.log_records().empty());
}

// Without loaded preferences there is nothing to change or to write, so the commands refuse and do
// not fall back on defaults.
TEST_F(UpdateCommands, WithoutPreferencesTheyCannotBeChanged) {
  running(UpdateStatus::ready);
  app.edit([](ServiceState& s) { s.state.preferences.reset(); });
  EXPECT_EQ(set_preferences("stable", true, true), rejected("UPDATE_PREFERENCES_UNAVAILABLE"));
  EXPECT_EQ(app.call("main", "snooze_update", json{{"candidateId", "c-1"}}),
            rejected("UPDATE_PREFERENCES_UNAVAILABLE"));
  // With the permit taken, the missing preferences are still the answer, not UPDATE_BUSY.
  auto permit = service().operation_lock().try_acquire();
  EXPECT_EQ(set_preferences("stable", true, true), rejected("UPDATE_PREFERENCES_UNAVAILABLE"));
}

TEST_F(UpdateCommands, ABrokenStateLockIsAnsweredNeverFatal) {
  service().mark_state_broken();
  // The arguments are valid and the page is the dashboard, so the calls get past both earlier
  // checks and fail at the state itself.
  const std::vector<std::pair<std::string, json>> calls = {
      {"get_update_state", json::object()},
      {"cancel_update_download", json{{"operationId", "op"}}},
      {"cancel_update_install", json{{"operationId", "op"}}},
      {"acknowledge_update_save", json{{"operationId", "op"}}},
      {"set_update_preferences",
       json{{"channel", "stable"}, {"autoCheck", true}, {"autoDownload", true}}},
      {"snooze_update", json{{"candidateId", "c"}}},
  };
  for (const auto& [command, body] : calls) {
    SCOPED_TRACE(command);
    EXPECT_EQ(app.call("main", command, body), rejected("UPDATE_STATE_UNAVAILABLE"));
  }
  // Also on the busy path, which reads the state before it takes the lock.
  auto permit = service().operation_lock().try_acquire();
  // Index 4 is the set_update_preferences entry of the list above; the two must stay in step.
  EXPECT_EQ(app.call("main", "set_update_preferences", calls[4].second),
            rejected("UPDATE_STATE_UNAVAILABLE"));
  permit.reset();
  // The refused calls have not kept the permit.
  EXPECT_TRUE(service().operation_lock().available());
}

TEST_F(UpdateCommands, ARevisionNamesExactlyOneRecord) {
  // One thread changes the preferences back and forth while another takes snapshots: a change and
  // its revision are made in one critical section, so two snapshots with the same revision hold
  // the same record.
  constexpr int kChanges = 300;
  std::atomic<bool> done = false;
  std::atomic<int> differing = 0;
  std::atomic<int> snapshots = 0;
  {
    // Remembers the first record seen under each revision and compares later ones with it.
    // emplace() leaves an existing entry alone and returns it, so a second snapshot of one
    // revision is compared and not stored.
    std::jthread reader([&] {
      std::map<std::uint64_t, UpdateState> first_seen;
      while (!done) {
        const UpdateState snapshot = state_snapshot(service());
        const auto [seen, fresh] = first_seen.emplace(snapshot.revision, snapshot);
        if (!fresh && seen->second != snapshot) ++differing;
        ++snapshots;
      }
    });
    std::jthread writer([&] {
      // autoCheck alternates, so consecutive records really differ and a revision paired with the
      // wrong record would show.
      for (int i = 0; i < kChanges; ++i) {
        EXPECT_TRUE(apply_update_preferences(service(), app.app(), UpdateChannel::preview,
                                             i % 2 == 0, true));
      }
      // Ends the reader as well as the pumping below. Both threads are joined at the end of the
      // block, before the counters are read.
      done = true;
    });
    // Announcements look at the main window through the main thread, which keeps running until
    // the writer is through.
    while (!app.sim().pump_until([&] { return done.load(); })) {
    }
  }
  // More snapshots than changes show that the reader kept up; with a few snapshots the zero below
  // would mean little.
  EXPECT_GT(snapshots.load(), kChanges);
  EXPECT_EQ(differing.load(), 0);
}

TEST_F(UpdateCommands, TransitionsOnAWorkerNeverBlockTheMainThreadsChanges) {
  // An update task's transitions announce by asking the main thread about the main window, while
  // the page changes the preferences on the main thread under the state lock. Announcing while
  // the lock is held would leave each waiting for the other: the watchdog ends the run then.
  constexpr int kRounds = 100;
  std::atomic<bool> finished = false;
  // Gives the run 600 waits of 100 ms, about a minute, and looks for the stop request in between.
  std::jthread watchdog([&](std::stop_token stop) {
    for (int i = 0; i < 600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    if (!stop.stop_requested()) {
      std::fprintf(stderr, "a transition and a preference change wait for each other\n");
      // Threads that wait for each other can never be joined, so the process ends at once, without
      // running destructors.
      std::_Exit(1);
    }
  });
  // Plays the update task: each step changes the state and then needs the main thread for its
  // announcement.
  std::jthread task([&] {
    for (int round = 0; round < kRounds; ++round) {
      set_download_progress(service(), app.app(), static_cast<std::uint64_t>(round), {});
    }
    finished = true;
  });
  for (int round = 0; round < kRounds; ++round) {
    // Called on the main thread while the task runs, so both sides want the state lock in the same
    // period.
    EXPECT_EQ(set_preferences("stable", round % 2 == 0, false), kNull);
  }
  // pump_until() can give up before the task is through, so it is called again. The watchdog is
  // the limit for the whole wait.
  while (!app.sim().pump_until([&] { return finished.load(); })) {
  }
  // Joined before the watchdog is stopped, so that a task that never ends is still caught.
  task.join();
  watchdog.request_stop();
}

// Four threads with 25 changes each compete for one permit while a fifth makes 25 progress steps,
// which need none.
TEST_F(UpdateCommands, ConcurrentChangesEachTakeExactlyOneRevision) {
  // Preference changes race each other for the permit while an update task's transitions run;
  // each progress step and each accepted preference change adds exactly one revision, announced
  // once, and the permit is free at the end.
  const std::uint64_t start = state().revision;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> accepted = 0;
  std::atomic<int> busy = 0;
  std::atomic<int> finished = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value, because the loop goes on changing it while the thread
      // runs.
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          auto answer = apply_update_preferences(service(), app.app(), UpdateChannel::preview,
                                                 (t + round) % 2 == 0, true);
          if (answer) {
            ++accepted;
          } else {
            // Losing the race for the permit is the one refusal allowed here; any other text is a
            // failure.
            EXPECT_EQ(describe_update_error(answer.error()), "UPDATE_BUSY");
            ++busy;
          }
        }
        ++finished;
      });
    }
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        set_download_progress(service(), app.app(), static_cast<std::uint64_t>(round) + 1, {});
      }
      ++finished;
    });
    // Announcements look at the main window through the main thread, which keeps running until
    // every thread is through, however slow the machine (a real deadlock hits the test time-out).
    while (!app.sim().pump_until([&] { return finished == kThreads + 1; })) {
    }
  }
  // Every attempt was either accepted or refused as busy: 4 x 25 = 100 in all.
  EXPECT_EQ(accepted + busy, kThreads * kRounds);
  // If all attempts had been refused, the sums below would hold without testing any change.
  EXPECT_GT(accepted.load(), 0);
  const std::uint64_t end = state().revision;
  // With 60 accepted changes, for example, the end lies 60 + 25 = 85 above the start; refused
  // attempts take no revision.
  EXPECT_EQ(end, start + static_cast<std::uint64_t>(accepted.load() + kRounds));
  // None taken twice, none skipped: the announcements carry each new revision once.
  app.sim().settle();
  std::vector<std::uint64_t> announced;
  for (const auto& event : app.received("main")) {
    // Leaves out the announcements made before the threads began.
    if (event["revision"] > start) announced.push_back(event["revision"]);
  }
  // Announcements of different threads may arrive out of order, which is allowed. After sorting, a
  // revision announced twice or not at all still breaks the equality with the unbroken run from
  // start + 1 to end.
  std::ranges::sort(announced);
  std::vector<std::uint64_t> expected(end - start);
  std::iota(expected.begin(), expected.end(), start + 1);
  EXPECT_EQ(announced, expected);
  EXPECT_TRUE(service().operation_lock().available());
}

}  // namespace
}  // namespace updater
