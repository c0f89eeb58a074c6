// The tray menu's "Check for Updates…" on the headless backend against a loopback HTTPS update
// server: the dialogs it shows with their exact titles, texts and buttons, the one question it
// waits for, and the permit it holds meanwhile.
#include "updater/menu_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/backends/headless/headless.hpp"
#include "tests/updater/manifest_server.hpp"
#include "tests/updater/update_app.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using framework::MessageButtons;
using framework::MessageKind;
using framework::headless::DialogEnd;
using framework::headless::DialogState;
using testing_support::kDashboard;
using testing_support::ManifestServer;
using testing_support::UpdateApp;

// Builds the service options from a server that is already running, since its URL and CA are read
// here. With background checks off, a menu click is what starts a check, so the tests can count
// dialogs and requests exactly.
UpdateServiceOptions checking_against(const ManifestServer& server) {
  return UpdateServiceOptions{.source = server.update_source("a2V5"),
                              .background_byte = std::nullopt,
                              .background_checks = false};
}

// What a test compares of a dialog. The kind is left out because `shown()` checks it while
// copying.
struct Shown {
  std::string title;
  std::string text;
  MessageButtons buttons;
  bool operator==(const Shown&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison names the dialogs instead
// of dumping bytes.
std::ostream& operator<<(std::ostream& os, const Shown& shown) {
  return os << shown.title << " | " << shown.text << " | "
            << (shown.buttons == MessageButtons::ok ? "ok" : "ok_cancel");
}

class MenuCheck : public testing::Test {
 protected:
  // Reads the server's URL and CA, so `update_server` has to be declared before `app`. Members are
  // destroyed in reverse, which also keeps the server up until the application has gone.
  MenuCheck() : app(checking_against(update_server)) {}

  void SetUp() override {
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    app.listen("main");
    // Puts every test of this fixture on the channel that `serve` and `answer` use by default,
    // with automatic download off, whatever the preferences start with.
    app.edit([](ServiceState& s) {
      s.state.preferences->channel = UpdateChannel::stable;
      s.state.preferences->auto_download = false;
    });
  }

  Service& service() { return app.service(); }
  UpdateState state() { return state_snapshot(service()); }

  void set_channel(UpdateChannel channel) {
    app.edit([&](ServiceState& s) { s.state.preferences->channel = channel; });
  }

  // Every dialog shown so far; all are of the information kind.
  std::vector<Shown> shown() {
    // Closed dialogs stay in the list, so callers compare its length with the one before a click.
    std::vector<Shown> out;
    for (const DialogState& d : app.sim().dialogs()) {
      // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
      EXPECT_EQ(d.kind, MessageKind::info);
      out.push_back({d.title, d.text, d.buttons});
    }
    return out;
  }

  // Clicks the menu item and pumps the main thread until `done` holds and the check has ended.
  void click_and_wait(const std::function<bool()>& done) {
    app.sim().click_menu("update");
    settle_until(done);
  }

  void settle_until(const std::function<bool()>& done) {
    // `done` alone is not enough: a dialog can be up while the check still holds its permit, and
    // the next click would then be refused as busy.
    ASSERT_TRUE(
        app.sim().pump_until([&] { return done() && service().operation_lock().available(); }));
    // A surplus dialog gets the chance to appear here, before the caller counts.
    app.sim().settle();
  }

  ManifestServer update_server;
  UpdateApp app;
};

TEST_F(MenuCheck, NothingNewerShowsWhyWithoutAQuestion) {
  struct Case {
    UpdateChannel channel;
    std::string text;
  };
  for (const auto& c : {Case{UpdateChannel::preview, std::string(kUpToDateText)},
                        Case{UpdateChannel::stable, std::string(kWaitingForStableText)}}) {
    SCOPED_TRACE(c.text);
    set_channel(c.channel);
    // Version 0.2.9 is not offered on either channel; the channel decides which text explains it.
    update_server.serve(update_server.manifest("0.2.9"), to_string(c.channel));
    // The first case's dialog is still listed in the second, so the wait is for one more than
    // before: 0 to 1, then 1 to 2.
    const auto before = shown().size();
    click_and_wait([&] { return shown().size() == before + 1; });
    EXPECT_EQ(shown().back(), (Shown{"Brambleton", c.text, MessageButtons::ok}));
  }
}

TEST_F(MenuCheck, AFailureIsPublishedAndShown) {
  update_server.answer({.status = 404});
  click_and_wait([&] { return !shown().empty(); });
  // Comparing the whole list also proves that one failure gives one dialog. Its text is the same
  // code that the state publishes.
  EXPECT_EQ(
      shown(),
      (std::vector<Shown>{{"Software update", "UPDATE_CHANNEL_UNAVAILABLE", MessageButtons::ok}}));
  EXPECT_EQ(state().status, UpdateStatus::channel_unavailable);
  EXPECT_EQ(state().error, "UPDATE_CHANNEL_UNAVAILABLE");
}

TEST_F(MenuCheck, AClickWhileAnOperationRunsOnlySaysSo) {
  // The test holds the permit itself until it ends, so the wait below cannot use `click_and_wait`,
  // which needs the permit to be free.
  auto permit = service().operation_lock().try_acquire();
  ASSERT_TRUE(permit.has_value());
  const UpdateState before = state();
  app.sim().click_menu("update");
  ASSERT_TRUE(app.sim().pump_until([&] { return !shown().empty(); }));
  EXPECT_EQ(shown(), (std::vector<Shown>{{"Brambleton", "An update operation is already running.",
                                          MessageButtons::ok}}));
  EXPECT_EQ(state(), before);
  // With the unchanged state, an empty log and no request show that the refused click stopped
  // before doing any work.
  EXPECT_TRUE(app.log_records().empty());
  EXPECT_TRUE(update_server.server().requests().empty());
}

TEST_F(MenuCheck, AnOfferAsksAndOnlyOKGoesOn) {
  update_server.serve(update_server.manifest("1.2.3"));
  const Shown question{"Brambleton", "Download Brambleton 1.2.3?", MessageButtons::ok_cancel};
  // Each of these endings has to leave the candidate available, so that the next click gets the
  // same question again.
  for (const DialogEnd end : {DialogEnd::cancel, DialogEnd::close, DialogEnd::no_answer}) {
    SCOPED_TRACE(static_cast<int>(end));
    const auto before = shown().size();
    app.sim().click_menu("update");
    ASSERT_TRUE(app.sim().pump_until([&] { return shown().size() == before + 1; }));
    EXPECT_EQ(shown().back(), question);
    // The permit is held while the question is open: the page is told "busy".
    EXPECT_FALSE(service().operation_lock().available());
    EXPECT_EQ(app.call("main", "check_for_updates"), fixtures::rejected(kUpdateBusy));
    ASSERT_TRUE(app.sim().end_dialog(app.sim().dialogs().back().id, end).has_value());
    // With a condition that is already true, this waits just for the permit to come back.
    settle_until([] { return true; });
    EXPECT_EQ(shown().size(), before + 1);  // nothing more is shown
    EXPECT_EQ(state().status, UpdateStatus::available);
  }

  // OK starts the download of the offered candidate; whatever it ends with is what follows.
  const auto before = shown().size();
  // Three questions are listed by now. This click adds the fourth, and the dialog after OK is the
  // fifth.
  app.sim().click_menu("update");
  ASSERT_TRUE(app.sim().pump_until([&] { return shown().size() == before + 1; }));
  ASSERT_TRUE(app.sim().end_dialog(app.sim().dialogs().back().id, DialogEnd::ok).has_value());
  settle_until([&] { return shown().size() == before + 2; });
  EXPECT_EQ(state().status, UpdateStatus::failed);
  // The text is taken from the state because the test does not fix which error the download ends
  // with.
  EXPECT_EQ(shown().back(), (Shown{"Software update", *state().error, MessageButtons::ok}));
}

TEST_F(MenuCheck, AReadyPackageGoesStraightToTheInstallation) {
  // The remembered candidate's package is held: no question; the installation's own dialog (or
  // its failure) is the first thing shown.
  const auto manifest = update_server.manifest("1.2.3");
  update_server.serve(manifest);
  // Computed from the manifest that is served, so the check recognises the remembered candidate as
  // the one on offer.
  const std::string fingerprint =
      candidate_fingerprint(manifest, UpdateChannel::stable, kInstalledTarget);
  app.edit([&](ServiceState& s) {
    s.candidate = UpdateCandidate{.update = {.version = "1.2.3", .notes = std::nullopt},
                                  .candidate_id = "c-1",
                                  .fingerprint = fingerprint,
                                  .package = *framework::headless::stored_package("bytes")};
    s.state.candidate_id = "c-1";
  });
  app.sim().click_menu("update");
  // Waits for the dialog alone: the permit may still be held while that dialog wants an answer.
  ASSERT_TRUE(app.sim().pump_until([&] { return !shown().empty(); }));
  EXPECT_EQ(shown().front().title, "Software update");
  EXPECT_NE(shown().front().text, "Download Brambleton 1.2.3?");
  // Which dialog came first is left open, so it is closed just when it still waits; otherwise the
  // permit might not return.
  if (app.sim().dialogs().front().open) {
    ASSERT_TRUE(app.sim().end_dialog(app.sim().dialogs().front().id, DialogEnd::close));
  }
  settle_until([] { return true; });
}

TEST_F(MenuCheck, AnInternalFaultShowsNothing) {
  service().mark_state_broken();
  app.sim().click_menu("update");
  // No dialog is expected, so the free permit is the sign that the check has ended.
  ASSERT_TRUE(app.sim().pump_until([&] { return service().operation_lock().available(); }));
  app.sim().settle();
  EXPECT_TRUE(shown().empty());
}

TEST(MenuCheckStop, TheQuestionsWaitEndsWithTheApplication) {
  ManifestServer update_server;
  update_server.serve(update_server.manifest("1.2.3"));
  // An optional lets the test destroy the application in its body while the question is open. The
  // server is declared first and outlives it.
  std::optional<UpdateApp> app(std::in_place, checking_against(update_server));
  app->edit([](ServiceState& s) {
    s.state.preferences->channel = UpdateChannel::stable;
    s.state.preferences->auto_download = false;
  });
  app->sim().click_menu("update");
  ASSERT_TRUE(app->sim().pump_until([&] { return !app->sim().dialogs().empty(); }));
  // Ending the application with the question open must not wait for an answer.
  app.reset();
}

}  // namespace
}  // namespace updater
