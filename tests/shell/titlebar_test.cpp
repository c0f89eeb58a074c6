// `desktop_titlebar_action` through the whole channel: the action reader's texts, the lenient
// check, full-screen windows left alone, and the one window operation each call makes.
#include "shell/titlebar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page_calls/access.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace shell {
namespace {

using fixtures::Answer;
using fixtures::HeadlessApp;
using fixtures::rejected;
using nlohmann::json;

using fixtures::kDashboardUrl;
// A call that resolves with JSON null. The command answers this both when it changed the window
// and when it left a full-screen window alone, so the tests also look at changes() to tell the two
// apart.
const Answer kNull{true, nullptr};

// The operations that change a window, from the call log since it was last cleared.
std::vector<std::string> changes(const HeadlessApp& app) {
  // An entry is the operation and the window's label, as in "start_dragging main". An operation
  // missing from this list would go unnoticed, so an empty result means that none of these nine
  // ran.
  return app.calls({"start_dragging", "maximize", "unmaximize", "show", "hide", "minimize",
                    "unminimize", "set_focus", "navigate"});
}

// Clearing the log first makes the next changes() cover this one call, without the operations of
// show() or of an earlier action.
Answer act(HeadlessApp& app, json action) {
  app.sim().clear_call_log();
  return app.call("main", "desktop_titlebar_action", json{{"action", std::move(action)}});
}

TEST(TitlebarAction, DragsOrTogglesTheCallingWindow) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);

  EXPECT_EQ(act(app, "drag"), kNull);
  EXPECT_EQ(changes(app), std::vector<std::string>{"start_dragging main"});
  // The object form with null acts like the string.
  EXPECT_EQ(act(app, {{"drag", nullptr}}), kNull);
  EXPECT_EQ(changes(app), std::vector<std::string>{"start_dragging main"});

  // The starting state is read rather than assumed, and it decides which operation is expected.
  // From false, the first toggle must log "maximize main" and leave true; the object form then
  // toggles back to false.
  const bool first = app.sim().window("main")->maximized;
  EXPECT_EQ(act(app, "toggleMaximize"), kNull);
  EXPECT_EQ(changes(app), std::vector<std::string>{first ? "unmaximize main" : "maximize main"});
  EXPECT_NE(app.sim().window("main")->maximized, first);
  EXPECT_EQ(act(app, {{"toggleMaximize", nullptr}}), kNull);
  EXPECT_EQ(app.sim().window("main")->maximized, first);
}

TEST(TitlebarAction, DoesNothingInFullScreen) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  app.sim().set_fullscreen("main", true);
  // A copy taken once the window is full screen, so both actions are compared with the state
  // before either of them ran.
  const auto before = app.sim().window("main").value();
  for (const char* action : {"drag", "toggleMaximize"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(act(app, action), kNull);
    EXPECT_TRUE(changes(app).empty());
    EXPECT_EQ(app.sim().window("main")->maximized, before.maximized);
  }
}

TEST(TitlebarAction, AnswersTheFailingOperationsTextAndStopsThere) {
  // `changes` holds what the log must show when `fault` fails. A failing start_dragging or
  // maximize is still logged, so those rows expect one entry, while a failing query leaves the
  // list empty.
  struct Case {
    std::string fault;
    std::string action;
    std::vector<std::string> changes;
  };
  // Both actions fail with is_fullscreen, so that query comes before any change. The is_maximized
  // row pairs with toggleMaximize, which needs the answer to choose between maximize and
  // unmaximize.
  const Case cases[] = {
      {"is_fullscreen", "drag", {}},
      {"is_fullscreen", "toggleMaximize", {}},
      {"is_maximized", "toggleMaximize", {}},
      {"start_dragging", "drag", {"start_dragging main"}},
      {"maximize", "toggleMaximize", {"maximize main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new app for each row keeps one row's injected fault out of the next.
    HeadlessApp app;
    app.show("main", kDashboardUrl);
    app.sim().inject_fault(c.fault, "main", "the window system said no");
    EXPECT_EQ(act(app, c.action), rejected("the window system said no"));
    EXPECT_EQ(changes(app), c.changes);
    // Holds for the maximize row too: the attempt was logged but the window's state did not
    // change.
    EXPECT_FALSE(app.sim().window("main")->maximized);
  }
}

TEST(TitlebarAction, AdmitsTheMainWindowOnDashboardAndSignInPagesOnly) {
  HeadlessApp app;
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://app.example.test/dashboard", true},
      {"https://app.example.test/auth", true},
      {"https://app.example.test/auth/sso?next=1", true},
      // The navigation policy lets a credentialed page of the web app through; the check does not.
      {"https://user@app.example.test/dashboard", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    app.show("main", c.url);
    // Makes sure the page really loaded at this address. Without it, a refusal could be judged
    // against a page left over from the row before.
    ASSERT_EQ(app.sim().page_url(*app.sim().page("main")), c.url);
    const Answer answer = act(app, "drag");
    EXPECT_EQ(answer, c.allowed ? kNull : rejected(page_calls::kDesktopAccessDenied));
    // An admitted drag makes exactly one change; a refused one must not touch the window at all.
    EXPECT_EQ(changes(app).size(), c.allowed ? 1u : 0u);
  }
  // The web app moved to another origin while the page stayed.
  app.show("main", kDashboardUrl);
  // The app was built before this variable changes, yet the next answer does change, so the check
  // reads the base address at call time and not once at the start.
  fixtures::ScopedEnv elsewhere(page_calls::kWebBaseUrlVariable, "https://other.example.test");
  EXPECT_EQ(act(app, "drag"), rejected(page_calls::kDesktopAccessDenied));
  EXPECT_TRUE(changes(app).empty());
}

TEST(TitlebarAction, RefusesMalformedActionsBeforeTheCheck) {
  HeadlessApp app;
  // A page the check would refuse still gets the argument failure.
  app.show("main", "https://app.example.test/auth");
  fixtures::ScopedEnv elsewhere(page_calls::kWebBaseUrlVariable, "https://other.example.test");
  const std::string prefix = "invalid args `action` for command `desktop_titlebar_action`: ";
  struct Case {
    framework::InvokeBody body;
    std::string detail;
  };
  // The rows fail at successive depths: an unknown name (names are case-sensitive), a known name
  // with a payload other than null, an object without exactly one key, a value that is neither
  // string nor object, and last a body with no `action` to read.
  const Case cases[] = {
      {json{{"action", "maximize"}},
       "unknown variant `maximize`, expected `drag` or `toggleMaximize`"},
      {json{{"action", "Drag"}}, "unknown variant `Drag`, expected `drag` or `toggleMaximize`"},
      {json{{"action", "togglemaximize"}},
       "unknown variant `togglemaximize`, expected `drag` or `toggleMaximize`"},
      {json{{"action", ""}}, "unknown variant ``, expected `drag` or `toggleMaximize`"},
      {json{{"action", {{"close", nullptr}}}},
       "unknown variant `close`, expected `drag` or `toggleMaximize`"},
      {json{{"action", {{"drag", true}}}}, "invalid type: boolean `true`, expected unit"},
      {json{{"action", json::object()}}, "invalid value: map, expected map with a single key"},
      {json{{"action", {{"drag", nullptr}, {"toggleMaximize", nullptr}}}},
       "invalid value: map, expected map with a single key"},
      {json{{"action", 5}}, "invalid type: integer `5`, expected string or map"},
      {json{{"action", nullptr}}, "invalid type: null, expected string or map"},
      {json{{"action", json::array({"drag"})}}, "invalid type: sequence, expected string or map"},
      {json::object(), "command desktop_titlebar_action missing required key action"},
      {std::vector<std::uint8_t>{1},
       "command desktop_titlebar_action expected a value for key action but the IPC call used a "
       "bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    app.sim().clear_call_log();
    // Calls the app directly instead of through act(), because some bodies have no `action` key or
    // are raw bytes. That is why the log is cleared by hand above.
    EXPECT_EQ(app.call("main", "desktop_titlebar_action", c.body), rejected(prefix + c.detail));
    EXPECT_TRUE(changes(app).empty());
  }
}

}  // namespace
}  // namespace shell
