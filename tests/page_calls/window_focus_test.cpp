// Bringing the main window forward: the journey home from other pages of the web app, the order
// of the window operations and where they stop, and the `show_main_window` command.
#include "page_calls/window_focus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_calls/access.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace page_calls {
namespace {

using fixtures::Answer;
using fixtures::HeadlessApp;
using fixtures::rejected;

using fixtures::kDashboardUrl;
const Answer kNull{true, nullptr};

// The window-changing operations and navigations since the log was last cleared.
std::vector<std::string> operations(const HeadlessApp& app) {
  return app.calls({"show", "unminimize", "set_focus", "navigate", "hide", "minimize", "destroy"});
}

// The main window on `url` within the web app, reached the way a page's own routing gets there.
void move_page(HeadlessApp& app, std::string_view url) {
  ASSERT_TRUE(app.sim().push_state(*app.sim().page("main"), url).has_value()) << url;
}

const std::vector<std::string> kBroughtForward = {"show main", "unminimize main", "set_focus main"};

TEST(FocusMainWindow, BringsAHiddenOrMinimizedWindowForwardWithoutNavigating) {
  for (const char* url :
       {"https://app.example.test/dashboard/x", "https://app.example.test/auth"}) {
    SCOPED_TRACE(url);
    HeadlessApp app;
    app.show("main", url);
    auto main = app.app().get_window("main").value();
    ASSERT_TRUE(main.minimize().has_value());
    ASSERT_TRUE(main.hide().has_value());
    app.sim().clear_call_log();

    ASSERT_TRUE(focus_main_window(app.app()).has_value());
    EXPECT_EQ(operations(app), kBroughtForward);
    const auto state = app.sim().window("main").value();
    EXPECT_TRUE(state.visible);
    EXPECT_FALSE(state.minimized);
    EXPECT_TRUE(state.focused);
    EXPECT_EQ(state.url, url);
  }
}

TEST(FocusMainWindow, SendsTheWindowHomeFromOtherPagesOfTheWebApp) {
  struct Case {
    std::string_view page;
    bool goes_home;
  };
  const Case cases[] = {
      {"https://app.example.test/", true},
      {"https://app.example.test/pricing?plan=pro#top", true},
      {"https://app.example.test/dashboardx", true},
      {"https://app.example.test/Dashboard", true},
      {"https://app.example.test/authx", true},
      {"https://app.example.test/dashboard", false},
      {"https://app.example.test/auth/callback?code=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    HeadlessApp app;
    app.show("main", "https://app.example.test/dashboard");
    move_page(app, c.page);
    app.sim().clear_call_log();
    ASSERT_TRUE(focus_main_window(app.app()).has_value());
    std::vector<std::string> expected;
    if (c.goes_home) expected.push_back("navigate main " + std::string(kDashboardUrl));
    expected.insert(expected.end(), kBroughtForward.begin(), kBroughtForward.end());
    EXPECT_EQ(operations(app), expected);
    EXPECT_EQ(app.sim().window("main")->url, c.goes_home ? kDashboardUrl : c.page);
  }
}

TEST(FocusMainWindow, LeavesPagesOutsideTheWebAppWhereTheyAre) {
  HeadlessApp app;
  app.show("main", "https://app.example.test/dashboard");
  move_page(app, "https://app.example.test/pricing");
  // The web app has moved elsewhere: the page is no longer one of its pages.
  fixtures::ScopedEnv moved(kWebBaseUrlVariable, "https://other.example.test");
  app.sim().clear_call_log();
  ASSERT_TRUE(focus_main_window(app.app()).has_value());
  EXPECT_EQ(operations(app), kBroughtForward);
}

TEST(FocusMainWindow, HomeJourneyFailuresAreDroppedWindowFailuresAreNot) {
  struct Case {
    std::string name;
    std::string fault;
    std::string web_base;
    std::optional<std::string> answer;
    std::vector<std::string> operations;
  };
  const std::string base(fixtures::kTestOrigin);
  const std::string nav = "navigate main " + std::string(kDashboardUrl);
  const Case cases[] = {
      {"unreadable page URL", "url", base, std::nullopt, kBroughtForward},
      {"failed navigation",
       "navigate",
       base,
       std::nullopt,
       {nav, "show main", "unminimize main", "set_focus main"}},
      {"failing web base URL", "", "http://app.example.test", std::nullopt, kBroughtForward},
      {"show fails", "show", base, "no display", {nav, "show main"}},
      {"unminimize fails", "unminimize", base, "no display", {nav, "show main", "unminimize main"}},
      {"set_focus fails",
       "set_focus",
       base,
       "no display",
       {nav, "show main", "unminimize main", "set_focus main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessApp app;
    app.show("main", "https://app.example.test/dashboard");
    move_page(app, "https://app.example.test/");
    fixtures::ScopedEnv web(kWebBaseUrlVariable, c.web_base);
    if (!c.fault.empty()) app.sim().inject_fault(c.fault, "main", "no display");
    app.sim().clear_call_log();
    auto result = focus_main_window(app.app());
    if (c.answer) {
      EXPECT_EQ(result, CommandResult<>(std::unexpected(*c.answer)));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(operations(app), c.operations);
  }
}

TEST(BringForward, RunsItsStepsInOrderStoppingOrCarryingOnAsAsked) {
  struct Case {
    std::string name;
    OnFailure on_failure;
    Unminimize unminimize;
    std::string fault;  // the failing step, or none
    std::optional<std::string> answer;
    std::vector<std::string> operations;
  };
  const std::vector<std::string> shown_and_focused = {"show main", "set_focus main"};
  const Case cases[] = {
      {"every step", OnFailure::stop, Unminimize::yes, "", std::nullopt, kBroughtForward},
      {"without un-minimizing", OnFailure::stop, Unminimize::no, "", std::nullopt,
       shown_and_focused},
      {"stops at a failed show",
       OnFailure::stop,
       Unminimize::yes,
       "show",
       "no display",
       {"show main"}},
      {"stops at a failed un-minimize",
       OnFailure::stop,
       Unminimize::yes,
       "unminimize",
       "no display",
       {"show main", "unminimize main"}},
      {"carries on past a failed show", OnFailure::carry_on, Unminimize::yes, "show", "no display",
       kBroughtForward},
      {"carries on past a failed un-minimize", OnFailure::carry_on, Unminimize::yes, "unminimize",
       "no display", kBroughtForward},
      {"carries on without un-minimizing", OnFailure::carry_on, Unminimize::no, "show",
       "no display", shown_and_focused},
      {"a failed focus is answered", OnFailure::carry_on, Unminimize::yes, "set_focus",
       "no display", kBroughtForward},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessApp app;
    app.show("main", kDashboardUrl);
    if (!c.fault.empty()) app.sim().inject_fault(c.fault, "main", "no display");
    app.sim().clear_call_log();
    const auto result = bring_forward(*app.app().get_window("main"), c.on_failure, c.unminimize);
    if (c.answer) {
      EXPECT_EQ(result, CommandResult<>(std::unexpected(*c.answer)));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(operations(app), c.operations);
  }
}

TEST(FocusMainWindow, AnswersWhenThereIsNoMainWindow) {
  HeadlessApp app;
  ASSERT_TRUE(app.app().get_window("main")->destroy().has_value());
  const CommandResult<> missing = std::unexpected(std::string(kMainWindowNotFound));
  EXPECT_EQ(focus_main_window(app.app()), missing);
  EXPECT_EQ(navigate_main_window_home(app.app()), missing);
}

TEST(NavigateMainWindowHome, AnswersTheWebBaseUrlsTextAndTheFrameworksText) {
  HeadlessApp app;
  app.show("main", "https://app.example.test/dashboard/x");
  {
    fixtures::ScopedEnv web(kWebBaseUrlVariable, "https://user@app.example.test");
    EXPECT_EQ(navigate_main_window_home(app.app()),
              CommandResult<>(std::unexpected(std::string(kHttpsRequired))));
  }
  app.sim().inject_fault("navigate", "main", "webview gone");
  EXPECT_EQ(navigate_main_window_home(app.app()),
            CommandResult<>(std::unexpected(std::string("webview gone"))));
  app.sim().clear_faults();
  EXPECT_TRUE(navigate_main_window_home(app.app()).has_value());
  EXPECT_EQ(app.sim().window("main")->url, kDashboardUrl);
}

TEST(ShowMainWindowCommand, UsesTheLenientCheckThenFocuses) {
  HeadlessApp app;
  app.show("main", "https://app.example.test/auth/sso");
  auto main = app.app().get_window("main").value();
  ASSERT_TRUE(main.hide().has_value());
  // No page key is read: even a bytes payload goes straight to the body.
  EXPECT_EQ(app.call("main", "show_main_window", std::vector<std::uint8_t>{7}), kNull);
  EXPECT_TRUE(app.sim().window("main")->visible);
  EXPECT_TRUE(app.sim().window("main")->focused);

  move_page(app, "https://app.example.test/");
  ASSERT_TRUE(main.hide().has_value());
  EXPECT_EQ(app.call("main", "show_main_window"), rejected(kDesktopAccessDenied));
  EXPECT_FALSE(app.sim().window("main")->visible);

  move_page(app, "https://app.example.test/dashboard");
  app.sim().inject_fault("show", "main", "no display");
  EXPECT_EQ(app.call("main", "show_main_window"), rejected("no display"));
}

}  // namespace
}  // namespace page_calls
