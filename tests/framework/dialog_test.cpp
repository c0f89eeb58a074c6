// The dialog component on the headless backend: each way a dialog can end reaches the caller's
// handler (or drops it), the title's default, calls from workers, the component's registration,
// and which components' page scripts a window's documents get.
#include "framework/dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using headless::DialogEnd;
using testing::start;

// The caller's side of a one-shot channel: the handler holds the sender.
struct AnswerChannel {
  // Owns the promise. Destroying the handler uncalled breaks the promise and makes the future
  // ready with an error, which is how the tests notice a dropped handler. They move the handler
  // out, because a copy of the sender left here would hide the drop.
  MessageAnswerHandler handler;
  std::future<bool> answer;

  static AnswerChannel make() {
    std::promise<bool> sender;
    // Has to come before the promise is moved into the closure, since a moved-from promise has no
    // shared state to get a future from.
    auto answer = sender.get_future();
    // The closure is mutable because set_value changes the promise, and move-only because a
    // promise cannot be copied. A second call would throw std::future_error, so a double answer
    // could not pass as a single one.
    return AnswerChannel{[sender = std::move(sender)](bool ok) mutable { sender.set_value(ok); },
                         std::move(answer)};
  }

  // "true"/"false" when answered, "dropped" when the sender went uncalled, "pending" otherwise.
  std::string outcome() {
    // A zero wait polls without blocking, so "pending" may be asked for repeatedly.
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "pending";
    try {
      // get() uses up the future, whether it returns or throws. Once an outcome other than
      // "pending" has been read, the channel must not be asked again.
      return answer.get() ? "true" : "false";
    } catch (const std::future_error&) {
      return "dropped";
    }
  }
};

testing::TestApp start_with_dialogs() {
  Builder builder;
  builder.dialog();
  return start(std::move(builder), testing::make_context({}));
}

TEST(Dialogs, EachEndReachesTheHandlerOnceOrDropsIt) {
  struct Case {
    MessageButtons buttons;
    DialogEnd end;
    std::string outcome;  // or the refusal's text, the dialog then staying open
  };
  // Closing counts as a "no" for both button sets, while no_answer destroys the handler uncalled.
  // Cancel on a dialog with just an OK button is an error, and its text stands in the outcome
  // column.
  const std::vector<Case> cases = {
      {MessageButtons::ok, DialogEnd::ok, "true"},
      {MessageButtons::ok, DialogEnd::close, "false"},
      {MessageButtons::ok, DialogEnd::no_answer, "dropped"},
      {MessageButtons::ok, DialogEnd::cancel, "the dialog has no Cancel button"},
      {MessageButtons::ok_cancel, DialogEnd::ok, "true"},
      {MessageButtons::ok_cancel, DialogEnd::cancel, "false"},
      {MessageButtons::ok_cancel, DialogEnd::close, "false"},
      {MessageButtons::ok_cancel, DialogEnd::no_answer, "dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("buttons " + std::to_string(static_cast<int>(c.buttons)) + ", end " +
                 std::to_string(static_cast<int>(c.end)));
    auto test = start_with_dialogs();
    auto channel = AnswerChannel::make();
    ASSERT_TRUE(test.app()
                    .dialogs()
                    .message(MessageDialog{.title = "Software update",
                                           .text = "Install?",
                                           .buttons = c.buttons,
                                           .kind = MessageKind::info},
                             std::move(channel.handler))
                    .has_value());
    // message() only queues the dialog; it appears in the list once the main thread's work has
    // run.
    test.sim.settle();
    ASSERT_EQ(test.sim.dialogs().size(), 1U);
    const auto id = test.sim.dialogs()[0].id;

    auto ended = test.sim.end_dialog(id, c.end);
    // A refused end must change nothing: the dialog stays open and the handler is neither called
    // nor dropped.
    if (!ended) {
      EXPECT_EQ(ended.error().message, c.outcome);
      EXPECT_TRUE(test.sim.dialogs()[0].open);
      EXPECT_EQ(channel.outcome(), "pending");
      continue;
    }
    EXPECT_EQ(channel.outcome(), c.outcome);
    EXPECT_FALSE(test.sim.dialogs()[0].open);
    // Ended once: a second end finds nothing open.
    auto again = test.sim.end_dialog(id, DialogEnd::ok);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "no open dialog with id " + std::to_string(id));
  }
}

TEST(Dialogs, RecordsAndLogsEachDialogWithTheProductNameAsDefaultTitle) {
  auto test = start_with_dialogs();
  test.sim.clear_call_log();
  // Leaves out the title, the buttons, the kind and the handler, so the checks below see the
  // defaults: the product name, a single OK button and the info kind.
  ASSERT_TRUE(test.app().dialogs().message(MessageDialog{.text = "Up to date."}, nullptr));
  ASSERT_TRUE(test.app().dialogs().message(MessageDialog{.title = "Software update",
                                                         .text = "<b>1 & 2</b>",
                                                         .buttons = MessageButtons::ok_cancel,
                                                         .kind = MessageKind::warning},
                                           [](bool) {}));
  test.sim.settle();

  const auto dialogs = test.sim.dialogs();
  ASSERT_EQ(dialogs.size(), 2U);
  // Ids count up from 1 in the order the dialogs were asked for, which is why dialog 1 can be
  // ended by number below.
  EXPECT_EQ(dialogs[0].id, 1U);
  EXPECT_EQ(dialogs[0].title, "brambleton-test");  // PackageInfo::name
  EXPECT_EQ(dialogs[0].text, "Up to date.");
  EXPECT_EQ(dialogs[0].buttons, MessageButtons::ok);
  EXPECT_EQ(dialogs[0].kind, MessageKind::info);
  EXPECT_EQ(dialogs[1].id, 2U);
  EXPECT_EQ(dialogs[1].title, "Software update");
  // The markup characters arrive exactly as given, neither escaped nor removed.
  EXPECT_EQ(dialogs[1].text, "<b>1 & 2</b>");
  EXPECT_EQ(dialogs[1].buttons, MessageButtons::ok_cancel);
  EXPECT_EQ(dialogs[1].kind, MessageKind::warning);
  EXPECT_TRUE(dialogs[0].open && dialogs[1].open);
  EXPECT_EQ(test.sim.call_log(), (std::vector<std::string>{"message_dialog 1 info ok",
                                                           "message_dialog 2 warning ok_cancel"}));
  // A handler that was given nothing is fine to answer.
  EXPECT_TRUE(test.sim.end_dialog(1, DialogEnd::ok).has_value());
}

TEST(Dialogs, AWorkerIsNotHeldAndTheAnswerComesOnTheMainThread) {
  auto test = start_with_dialogs();
  std::promise<bool> answered_on_main;
  auto on_main = answered_on_main.get_future();
  std::promise<std::expected<void, Error>> shown;
  auto shown_result = shown.get_future();
  test.app().spawn([&] {
    // Runs on the worker. The first promise hands back what message() returned; the second becomes
    // true only if the answer was OK and the handler ran on the main thread.
    shown.set_value(test.app().dialogs().message(
        MessageDialog{.text = "Download Brambleton 1.2.3?", .buttons = MessageButtons::ok_cancel},
        [&](bool ok) { answered_on_main.set_value(ok && test.app().on_main_thread()); }));
  });
  // The worker returns before anyone answers.
  ASSERT_EQ(shown_result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The test has not pumped the main thread since the spawn, so this result shows that message()
  // waits neither for the dialog to appear nor for an answer.
  EXPECT_TRUE(shown_result.get().has_value());
  ASSERT_TRUE(test.sim.pump_until([&] { return test.sim.dialogs().size() == 1; }));
  ASSERT_TRUE(test.sim.end_dialog(test.sim.dialogs()[0].id, DialogEnd::ok).has_value());
  // A zero wait is enough because the handler has already run by the time end_dialog returns.
  ASSERT_EQ(on_main.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(on_main.get());
}

TEST(Dialogs, EndingWithoutAnAnswerDropsTheHandler) {
  // Not registered: refused, and the handler goes at once.
  {
    auto test = start(Builder(), testing::make_context({}));
    auto channel = AnswerChannel::make();
    auto shown =
        test.app().dialogs().message(MessageDialog{.text = "x"}, std::move(channel.handler));
    // A missing component is reported by message() itself, unlike a backend failure, which comes
    // too late for its return value.
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().message, "the dialog component is not registered");
    EXPECT_EQ(channel.outcome(), "dropped");
    test.sim.settle();
    EXPECT_TRUE(test.sim.dialogs().empty());
  }
  // The backend cannot show it.
  {
    auto test = start_with_dialogs();
    test.sim.inject_fault("message_dialog", "", "no display");
    auto channel = AnswerChannel::make();
    // Succeeds even though the fault is set, because the dialog is only queued here. The failure
    // happens when the main thread tries to show it, and the caller learns of it through the
    // dropped handler.
    ASSERT_TRUE(
        test.app().dialogs().message(MessageDialog{.text = "x"}, std::move(channel.handler)));
    test.sim.settle();
    EXPECT_EQ(channel.outcome(), "dropped");
    EXPECT_TRUE(test.sim.dialogs().empty());
  }
  // The application shuts down while the dialog is open, or before it is shown.
  {
    auto test = start_with_dialogs();
    auto open = AnswerChannel::make();
    auto queued = AnswerChannel::make();
    ASSERT_TRUE(
        test.app().dialogs().message(MessageDialog{.text = "open"}, std::move(open.handler)));
    test.sim.settle();
    // No settle follows, so this dialog is still queued at shutdown while the first is already on
    // the screen. Both paths have to let go of their handlers.
    ASSERT_TRUE(
        test.app().dialogs().message(MessageDialog{.text = "queued"}, std::move(queued.handler)));
    EXPECT_EQ(open.outcome(), "pending");
    // Destroys the application but not test.sim, whose record of the dialogs is read afterwards.
    test.application.reset();
    EXPECT_EQ(open.outcome(), "dropped");
    EXPECT_EQ(queued.outcome(), "dropped");
    // The dialog still on the screen answers nothing now.
    EXPECT_TRUE(test.sim.dialogs()[0].open);
  }
}

TEST(ComponentPageScripts, AreInjectedExactlyWhenTheirComponentIsRegistered) {
  struct Case {
    std::string name;
    std::function<void(Builder&)> register_components;
    bool opener_script;
    bool dialog_script;
  };
  // Registering the opener is not enough for its script: it comes only with link interception
  // turned on, as the second and third cases show.
  const std::vector<Case> cases = {
      {"none", [](Builder&) {}, false, false},
      {"opener without interception", [](Builder& b) { b.opener(false); }, false, false},
      {"opener intercepting links", [](Builder& b) { b.opener(true); }, true, false},
      {"dialog", [](Builder& b) { b.dialog(); }, false, true},
      {"both", [](Builder& b) { b.opener(true).dialog(); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder builder;
    c.register_components(builder);
    auto test = start(std::move(builder), testing::make_context({}));
    // A later document of the window gets them too (read while each is the current one).
    for (const bool reloaded : {false, true}) {
      if (reloaded) {
        ASSERT_TRUE(test.sim.reload("main").has_value());
      }
      const auto scripts = test.sim.init_scripts(test.page());
      const auto count = [&](std::string_view marker) {
        // Counts the scripts that contain the marker instead of just looking for one, so a script
        // injected twice, for instance after the reload, fails as well.
        return std::ranges::count_if(
            scripts, [&](const std::string& s) { return s.find(marker) != std::string::npos; });
      };
      EXPECT_EQ(count("plugin:opener|open_url"), c.opener_script ? 1 : 0);
      EXPECT_EQ(count("plugin:dialog|confirm"), c.dialog_script ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace framework
