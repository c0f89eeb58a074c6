// The installation as the service runs it: in the program on the headless backend, in virtual
// time, after a real download from the loopback server, with the test as the user (the dialog),
// the main page (the save event and its acknowledgement) and local-host work (the gate).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local_host/host_gate.hpp"
#include "tests/fixtures/uuid_form.hpp"
#include "tests/updater/package_flow.hpp"
#include "updater/install.hpp"

namespace updater {
namespace {

using fixtures::rejected;
using framework::headless::DialogEnd;
using nlohmann::json;
using testing_support::outcome;
using testing_support::PackageFlow;
using testing_support::ReleaseMaterial;
using testing_support::ReleaseServer;
using namespace std::chrono_literals;

class InstallFlow : public PackageFlow {
 protected:
  void SetUp() override {
    PackageFlow::SetUp();
    app().listen("main", kUpdateSaveEvent);
  }

  std::future<FlowResult> install(const std::string& id) {
    return start([=, this] { return run_install(service(), handle(), id); });
  }

  std::vector<json> save_events() { return app().received("main", kUpdateSaveEvent); }

  // Waits for the confirmation dialog and ends it as `how` says.
  void answer_dialog(DialogEnd how) {
    ASSERT_TRUE(drive_until([&] {
      const auto dialogs = app().sim().dialogs();
      return !dialogs.empty() && dialogs.back().open;
    }));
    const auto dialog = app().sim().dialogs().back();
    EXPECT_EQ(dialog.title, "Software update");
    EXPECT_EQ(dialog.text, "Install Brambleton 1.4.0, and restart? Your work will be saved first.");
    EXPECT_EQ(dialog.buttons, framework::MessageButtons::ok_cancel);
    ASSERT_TRUE(app().sim().end_dialog(dialog.id, how).has_value());
  }

  // Confirms and waits for the save event; answers its operation id.
  std::string confirm_and_wait_for_save() {
    const std::size_t before = save_events().size();
    answer_dialog(DialogEnd::ok);
    EXPECT_TRUE(drive_until([&] { return save_events().size() > before; }));
    if (save_events().size() <= before) return {};
    return save_events().back()["operationId"];
  }

  fixtures::Answer acknowledge(const std::string& operation_id,
                               std::optional<std::string> error = std::nullopt) {
    json body = {{"operationId", operation_id}};
    if (error) body["error"] = *error;
    return app().call("main", "acknowledge_update_save", body);
  }

  bool installer_started() { return !recorder_.started().empty(); }

  // Once the installer has started, the flow waits for the application to stop: stop it, then
  // collect the answer.
  FlowResult stop_and_collect(std::future<FlowResult>& flow) {
    app_.reset();
    return flow.get();
  }

  std::optional<std::string> expected_version_in_file() {
    auto read =
        read_update_preferences(service().preferences_path(), handle().package_info().version);
    EXPECT_TRUE(read.has_value());
    return read ? read->expected_version : std::nullopt;
  }

  bool package_held() {
    return service().inspect(
        [](const ServiceState& s) { return s.candidate && s.candidate->package.has_value(); });
  }

  // A real gate registered as the platform would register it.
  std::shared_ptr<local_host::HostActivityGate> register_gate() {
    auto gate = local_host::HostActivityGate::create();
    handle().manage<InstallHostGate>(InstallHostGate{
        .begin_update = [gate]() -> std::expected<std::shared_ptr<void>, std::string> {
          auto hold = gate->try_begin_update();
          if (!hold) return std::unexpected(hold.error());
          return std::make_shared<local_host::UpdateHold>(std::move(*hold));
        },
        .is_idle = [gate] { return gate->is_idle(); }});
    return gate;
  }
};

TEST_F(InstallFlow, HandsTheVerifiedFileToTheInstallerAfterThePageSaved) {
  const std::string id = ready_candidate();
  auto flow = install(id);
  const std::string operation_id = confirm_and_wait_for_save();
  EXPECT_EQ(state().operation_id, operation_id);
  EXPECT_TRUE(fixtures::is_uuid_v4(operation_id));
  EXPECT_EQ(state().status, UpdateStatus::preparing);

  // The answer ends the save wait at once, with the clock standing still.
  const auto answered_at = clock().steady_now();
  EXPECT_EQ(acknowledge(operation_id), fixtures::Answer({true, nullptr}));
  // The component asks the program to end just after the installer's start returns.
  ASSERT_TRUE(drive_until([&] { return installer_started() && app().exit_code().has_value(); }));
  EXPECT_EQ(clock().steady_now(), answered_at);

  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"ready", "preparing", "waitingForIdle", "installing"}));
  EXPECT_EQ(expected_version_in_file(), "1.4.0");
  EXPECT_EQ(state().operation_id, operation_id);
  EXPECT_FALSE(package_held());
  const auto started = recorder_.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].bytes, ReleaseMaterial::get().package);
  EXPECT_EQ(app().exit_code(), 0);
  // Verified again before the dialog and once more after the save.
  EXPECT_EQ(requests_of(ReleaseServer::path("stable")), 2u);

  // Handing over: nothing more happens until the application stops, and then nothing fails.
  EXPECT_EQ(flow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(outcome(stop_and_collect(flow)), "ok");
}

TEST_F(InstallFlow, ThePageAnswerDecidesTheSaveStep) {
  struct Case {
    std::string name;
    std::function<void(const std::string& operation_id)> page;
    std::string failure;
    bool answered;  // the wait ends at once, with the clock standing still
  };
  const std::vector<Case> cases = {
      {"saving failed",
       [&](const std::string& op) { EXPECT_EQ(acknowledge(op, "disk full").resolved, true); },
       "UPDATE_SAVE_FAILED: disk full", true},
      {"saving failed without a text",
       [&](const std::string& op) { EXPECT_EQ(acknowledge(op, "").resolved, true); },
       "UPDATE_SAVE_FAILED: ", true},
      {"the pending answer dropped",
       [&](const std::string&) {
         app().edit([](ServiceState& s) { s.pending_save_acknowledgement.reset(); });
       },
       "UPDATE_SAVE_UNAVAILABLE", true},
      {"no answer", [](const std::string&) {}, "UPDATE_SAVE_TIMEOUT", false},
      {"another operation's answer",
       [&](const std::string&) {
         EXPECT_EQ(acknowledge(support::new_uuid_v4()), rejected("UPDATE_OPERATION_EXPIRED"));
       },
       "UPDATE_SAVE_TIMEOUT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string id = ready_candidate();
    auto flow = install(id);
    const std::string operation_id = confirm_and_wait_for_save();
    const auto answered_at = clock().steady_now();
    c.page(operation_id);
    if (!c.answered) {
      // One timer of 10 s from the event on: the ticks do not restart it.
      for (int i = 0; i < 99; ++i) tick();
      EXPECT_FALSE(ready(flow));
      tick();
    }
    const FlowResult result = finish(flow);
    EXPECT_EQ(outcome(result), c.failure);
    if (c.answered) {
      EXPECT_EQ(clock().steady_now(), answered_at);
    }
    // As the launcher publishes it: the package is gone, a late answer finds nothing.
    fail_operation(service(), handle(), result.error());
    EXPECT_FALSE(package_held());
    EXPECT_EQ(acknowledge(operation_id), rejected("UPDATE_OPERATION_EXPIRED"));
    EXPECT_FALSE(installer_started());
    EXPECT_EQ(expected_version_in_file(), std::nullopt);
  }
}

TEST_F(InstallFlow, ACancelDuringTheSaveWaitLeadsBackToReady) {
  const std::string id = ready_candidate();
  auto flow = install(id);
  const std::string operation_id = confirm_and_wait_for_save();
  ASSERT_EQ(outcome(cancel_operation(service(), handle(), operation_id)), "ok");
  tick();  // seen at the next tick
  EXPECT_EQ(outcome(finish(flow)), "ok");

  EXPECT_EQ(state().status, UpdateStatus::ready);
  EXPECT_EQ(state().operation_id, std::nullopt);
  EXPECT_TRUE(package_held());
  EXPECT_EQ(acknowledge(operation_id), rejected("UPDATE_OPERATION_EXPIRED"));
  EXPECT_FALSE(installer_started());
}

TEST_F(InstallFlow, TheDialogAloneDecidesWhetherAnythingHappens) {
  struct Case {
    DialogEnd how;
    std::string result;
  } cases[] = {
      {DialogEnd::cancel, "ok"},
      {DialogEnd::close, "ok"},  // closing the dialog is its Cancel
      {DialogEnd::no_answer, "UPDATE_CONFIRMATION_CLOSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    SetUp();
    const std::string id = ready_candidate();
    const UpdateState before = state();
    auto flow = install(id);
    answer_dialog(c.how);
    EXPECT_EQ(outcome(finish(flow)), c.result);
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(package_held());
    EXPECT_TRUE(save_events().empty());
  }
}

TEST_F(InstallFlow, TheMainPageDecidesWhetherItIsAskedToSave) {
  struct Case {
    std::string url;
    std::optional<std::string> failure;  // none: installed without a save
  } cases[] = {
      {"https://app.example.test/auth/login", std::nullopt},
      {"https://app.example.test/auth", std::nullopt},
      {"https://app.example.test/settings", "UPDATE_SAVE_STATE_UNKNOWN"},
      {"https://app.example.test/dashboardX",
       "DESKTOP_ACCESS_DENIED: Use the configured Brambleton page in the main PC window."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SetUp();
    const std::string id = ready_candidate();
    app().show("main", c.url);
    auto flow = install(id);
    answer_dialog(DialogEnd::ok);
    if (c.failure) {
      EXPECT_EQ(outcome(finish(flow)), *c.failure);
      // The failure came after "preparing" was set.
      EXPECT_EQ(state().status, UpdateStatus::preparing);
      EXPECT_FALSE(installer_started());
    } else {
      ASSERT_TRUE(drive_until([&] { return installer_started(); }));
      EXPECT_EQ(state().status, UpdateStatus::installing);
      EXPECT_EQ(outcome(stop_and_collect(flow)), "ok");
    }
  }
}

TEST_F(InstallFlow, RefusesWhatIsNotReadyOrNoLongerVerifies) {
  const std::string id = ready_candidate();
  {
    SCOPED_TRACE("another candidate id");
    auto flow = install(support::new_uuid_v4());
    EXPECT_EQ(outcome(finish(flow)), "UPDATE_NOT_READY");
    EXPECT_TRUE(app().sim().dialogs().empty());
  }
  // What the commit finds gone is refused before `expectedVersion` is written: the next start
  // must not report an installation that never began as not applied.
  struct Gone {
    std::string name;
    std::function<void(ServiceState&)> take;
    std::string failure;
  };
  const std::vector<Gone> gone = {
      {"the candidate", [](ServiceState& s) { s.candidate.reset(); }, "UPDATE_CANDIDATE_EXPIRED"},
      {"the package", [](ServiceState& s) { s.candidate->package.reset(); }, "UPDATE_NOT_READY"},
  };
  for (const auto& g : gone) {
    SCOPED_TRACE(g.name + " gone at the commit");
    const std::string candidate = ready_candidate();
    auto flow = install(candidate);
    const std::string operation_id = confirm_and_wait_for_save();
    service().transition(handle(), Logged::no, g.take);
    EXPECT_EQ(acknowledge(operation_id).resolved, true);
    EXPECT_EQ(outcome(finish(flow)), g.failure);
    EXPECT_FALSE(installer_started());
    EXPECT_EQ(expected_version_in_file(), std::nullopt);
    EXPECT_EQ(state().preferences->expected_version, std::nullopt);
  }
  {
    SCOPED_TRACE("the file changed since its download");
    const std::string again = ready_candidate();
    auto package = service().inspect([](const ServiceState& s) { return *s.candidate->package; });
    std::string bytes = fixtures::read_file(package.path());
    bytes[10] = static_cast<char>(bytes[10] ^ 0x01);
    fixtures::write_file(package.path(), bytes);
    auto flow = install(again);
    confirm_and_wait_for_save();
    EXPECT_EQ(acknowledge(state().operation_id.value_or("")).resolved, true);
    const FlowResult result = finish(flow);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(outcome(result).starts_with("UPDATE_INSTALL: ")) << outcome(result);
    EXPECT_FALSE(installer_started());
    // Recorded before the installer's start, and kept for the next start to compare.
    EXPECT_EQ(expected_version_in_file(), "1.4.0");
  }
}

TEST_F(InstallFlow, AnInstallerThatCannotStartFailsTheInstallation) {
  const std::string id = ready_candidate();
  recorder_.fail_with({framework::UpdateComponentError::Kind::other, std::nullopt,
                       "failed to start installer: Permission denied"});
  auto flow = install(id);
  EXPECT_EQ(acknowledge(confirm_and_wait_for_save()).resolved, true);
  EXPECT_EQ(outcome(finish(flow)), "UPDATE_INSTALL: failed to start installer: Permission denied");
  EXPECT_NE(app().exit_code(), 0);
}

TEST_F(InstallFlow, WaitsForLocalHostWorkWhereTheGateIsRegistered) {
  {
    SCOPED_TRACE("work ends while the installation waits");
    const std::string id = ready_candidate();
    auto gate = register_gate();
    auto lease = gate->try_acquire_lease();
    ASSERT_TRUE(lease.has_value());
    auto flow = install(id);
    EXPECT_EQ(acknowledge(confirm_and_wait_for_save()).resolved, true);
    ASSERT_TRUE(drive_until([&] { return state().status == UpdateStatus::waiting_for_idle; }));
    // No new work starts while the installation holds the gate.
    EXPECT_EQ(gate->try_acquire_lease().error(), "HOST_UPDATING");
    tick(std::chrono::seconds(30));
    // The wait has looked at the gate after the 30 s and sleeps again before the work ends.
    ASSERT_TRUE(drive_until([&] { return asleep_again(); }));
    EXPECT_EQ(state().status, UpdateStatus::waiting_for_idle);
    { auto ended = std::move(*lease); }
    tick();
    ASSERT_TRUE(drive_until([&] { return installer_started(); }));
    EXPECT_EQ(outcome(stop_and_collect(flow)), "ok");
  }
  {
    SCOPED_TRACE("work that outlasts the wait");
    SetUp();
    const std::string id = ready_candidate();
    auto gate = register_gate();
    auto lease = gate->try_acquire_lease();
    auto flow = install(id);
    EXPECT_EQ(acknowledge(confirm_and_wait_for_save()).resolved, true);
    ASSERT_TRUE(drive_until([&] { return state().status == UpdateStatus::waiting_for_idle; }));
    const auto waiting_from = clock().steady_now();
    // Nothing but the wait runs now: time may move on in whole seconds.
    ASSERT_TRUE(drive_until([&] { return ready(flow); }, std::chrono::seconds(1)));
    EXPECT_EQ(outcome(flow.get()), "UPDATE_LOCAL_TASKS_TIMEOUT");
    // Found at the first look after 600 whole seconds (a step may pass unseen).
    EXPECT_GE(clock().steady_now() - waiting_from, std::chrono::seconds(600));
    EXPECT_LE(clock().steady_now() - waiting_from, std::chrono::seconds(602));
    // The hold ended with the failure.
    EXPECT_TRUE(gate->try_begin_update().has_value());
  }
  {
    SCOPED_TRACE("another installation holds the gate");
    SetUp();
    const std::string id = ready_candidate();
    auto gate = register_gate();
    auto other = gate->try_begin_update();
    ASSERT_TRUE(other.has_value());
    auto flow = install(id);
    answer_dialog(DialogEnd::ok);
    EXPECT_EQ(outcome(finish(flow)), "HOST_UPDATING");
    EXPECT_TRUE(save_events().empty());
  }
}

TEST_F(InstallFlow, AStoppingApplicationEndsTheWaitWithoutAFailure) {
  const std::string id = ready_candidate();
  auto flow = install(id);
  confirm_and_wait_for_save();
  EXPECT_EQ(outcome(stop_and_collect(flow)), "ok");
  EXPECT_TRUE(recorder_.started().empty());
}

}  // namespace
}  // namespace updater
