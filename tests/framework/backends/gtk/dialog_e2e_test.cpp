// Message dialogs on GTK, shown from a worker as the update tasks do and answered as a user would;
// and the engine's own script dialogs and new windows, which never show anything.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/dialog.hpp"
#include "tests/framework/backends/gtk/harness.hpp"

namespace framework::gtk::testing {
namespace {

using nlohmann::json;

// The package name doubles as the title of a dialog that is given none: the cases below without a
// title expect "Dialog Test".
Context dialog_context() {
  Context context;
  context.config.identifier = "org.example.gtk-dialog-test";
  context.package_info.name = "Dialog Test";
  context.package_info.version = support::parse_version("1.0.0").value();
  return context;
}

class DialogTest : public GtkTest {};

// Each case is one full round: a worker asks, this thread pumps the loop until the dialog shows,
// acts on it as a user would, then pumps until the handler has run and the dialog is gone.
TEST_F(DialogTest, ADialogFromAWorkerShowsItsTextLiterallyAndAnswersAsTheUserChooses) {
  Builder builder;
  builder.dialog();
  start(std::move(builder), dialog_context());

  enum class Action { click_ok, click_cancel, window_manager_close };
  struct Case {
    std::string name;
    std::optional<std::string> title;
    MessageButtons buttons;
    Action action;
    bool answer;
  };
  // Closing the window answers false even where OK is the only button, so false does not imply
  // that a Cancel button was offered.
  const std::vector<Case> cases = {
      {"OK", "Software update", MessageButtons::ok_cancel, Action::click_ok, true},
      {"Cancel", "Software update", MessageButtons::ok_cancel, Action::click_cancel, false},
      {"closed, OK and Cancel", std::nullopt, MessageButtons::ok_cancel,
       Action::window_manager_close, false},
      {"closed, OK only", std::nullopt, MessageButtons::ok, Action::window_manager_close, false},
      {"OK only", std::nullopt, MessageButtons::ok, Action::click_ok, true},
  };
  // Markup and format characters, to be shown as they are.
  const std::string text = "Install <b>Brambleton</b> 1.2.3 & restart? 100% <i>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A promise takes one value, so each case has its own, moved into the handler.
    std::promise<bool> sender;
    auto answer = sender.get_future();
    // The lambda reaches the loop's locals by reference, which holds because the worker is joined
    // before they go out of scope.
    std::jthread worker([&] {
      auto shown = app().dialogs().message(
          MessageDialog{.title = c.title, .text = text, .buttons = c.buttons},
          [sender = std::move(sender)](bool ok) mutable { sender.set_value(ok); });
      EXPECT_TRUE(shown.has_value());
    });
    // This thread pumps the loop only after the join, so a message() that waited for its answer
    // would hang here.
    worker.join();  // returned without anyone answering
    ASSERT_TRUE(control().pump_until([&] { return control().dialogs().size() == 1; }));
    const ShownDialog dialog = control().dialogs()[0];
    EXPECT_EQ(dialog.title, c.title.value_or("Dialog Test"));
    EXPECT_EQ(dialog.text, text);
    EXPECT_EQ(dialog.kind, MessageKind::info);
    const std::vector<std::string> buttons = c.buttons == MessageButtons::ok_cancel
                                                 ? std::vector<std::string>{"OK", "Cancel"}
                                                 : std::vector<std::string>{"OK"};
    EXPECT_EQ(dialog.buttons, buttons);

    switch (c.action) {
      case Action::click_ok:
        ASSERT_TRUE(control().click_dialog_button(dialog.id, "OK"));
        break;
      case Action::click_cancel:
        ASSERT_TRUE(control().click_dialog_button(dialog.id, "Cancel"));
        break;
      case Action::window_manager_close:
        ASSERT_TRUE(control().close_dialog(dialog.id));
        break;
    }
    // A wait of zero seconds only polls, so the loop keeps turning between checks and get() below
    // finds the value ready.
    ASSERT_TRUE(control().pump_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), c.answer);
    // The next case waits for exactly one dialog, so this one must have gone first.
    EXPECT_TRUE(control().pump_until([&] { return control().dialogs().empty(); }));
  }
}

// The handler owns the promise. Destroying it uncalled breaks the promise, which makes the future
// ready with an exception; a handler called with false would leave a value instead, and one kept
// alive would leave the future unready.
TEST_F(DialogTest, ADialogOpenWhenTheApplicationEndsDropsItsHandler) {
  Builder builder;
  builder.dialog();
  start(std::move(builder), dialog_context());
  std::promise<bool> sender;
  auto answer = sender.get_future();
  ASSERT_TRUE(app().dialogs().message(
      MessageDialog{.text = "Download Brambleton 1.2.3?", .buttons = MessageButtons::ok_cancel},
      [sender = std::move(sender)](bool ok) mutable { sender.set_value(ok); }));
  ASSERT_TRUE(control().pump_until([&] { return control().dialogs().size() == 1; }));
  // No pumping follows, so the handler has to be dropped within this reset. app() must not be used
  // afterwards, and the reset in TearDown then finds nothing to do.
  application_.reset();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(answer.get(), std::future_error);
}

// An application without the dialog and opener components: the engine's own alert, confirm and
// prompt return at once without a dialog, and a link to a new window reaches the window's
// new-window handler, which refuses it, and opens no webview.
TEST_F(DialogTest, TheEnginesOwnDialogsAndNewWindowsShowNothing) {
  server_->set("/page", {"<!doctype html><title>page</title><p>page"});
  std::vector<std::string> new_windows;
  Builder builder;
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    WindowConfig config;
    config.label = "main";
    config.url = WebviewUrl{.kind = WebviewUrl::Kind::external, .value = server_->url("/page")};
    auto window = WebviewWindowBuilder(app, config)
                      .on_new_window([&](const support::Url& url) {
                        new_windows.push_back(url.href());
                        return NewWindowResponse::deny;
                      })
                      .build();
    if (!window) return std::unexpected(window.error().message);
    return {};
  });
  start(std::move(builder), dialog_context());
  wait_loaded();
  // Counted after the load, so the page's own commit is included and any later one shows as a
  // difference.
  const auto commits = control().commits("main");

  // JSON has no undefined, so alert's result is compared in the page. The other two give what a
  // dismissed dialog gives: false, and null despite the default "y".
  EXPECT_EQ(run(R"js(
    return {alert: alert("x") === undefined, confirm: confirm("x"), prompt: prompt("x", "y")};)js"),
            (json{{"alert", true}, {"confirm", false}, {"prompt", nullptr}}));

  // The target is on the other server, and dump() turns it into a quoted, escaped literal for the
  // script.
  const std::string target = other_->url("/elsewhere");
  run("const link = document.createElement('a'); link.href = " + json(target).dump() +
      "; link.target = '_blank'; document.body.appendChild(link); link.click(); return 1;");
  ASSERT_TRUE(control().pump_until([&] { return !new_windows.empty(); }));
  EXPECT_EQ(new_windows, std::vector<std::string>{target});
  // The handler has already refused, but a window, load or dialog could still follow late; the
  // loop gets time to bring it out before the checks.
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(app().windows().size(), 1U);
  // An unchanged count means the refused link did not load in the main window instead.
  EXPECT_EQ(control().commits("main"), commits);
  EXPECT_TRUE(records_.opened.empty());
  EXPECT_TRUE(control().dialogs().empty());
}

}  // namespace
}  // namespace framework::gtk::testing
