// Window closes, tray-menu choices and tray clicks, as the user makes them on the running program.
#include "shell/window_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "companion/hub_window.hpp"
#include "local_host/local_host_state.hpp"
#include "tests/fixtures/launched_app.hpp"

namespace shell {
namespace {

using fixtures::LaunchedApp;
using framework::TrayIconEvent;
using Kind = framework::TrayIconEvent::Kind;
using Button = framework::TrayIconEvent::Button;
using State = framework::TrayIconEvent::ButtonState;

// Drives a launched program through its simulator with window closes, tray-menu choices and tray
// clicks, then reads the outcome from the window states, the exit code and the call log. Until a
// quit, closing main hides it and closing the hub only sends a notice to the pages, while a
// preview is destroyed at once. Quitting marks the application first of all as quitting, and from
// then on main and the hub are destroyed by a close as well.
class WindowEvents : public ::testing::Test {
 protected:
  // A failed assertion here ends only this helper; the calling test goes on without the window.
  void open_window(std::string_view label, std::string_view url) {
    framework::WindowConfig config;
    config.label = std::string(label);
    config.url = {framework::WebviewUrl::Kind::external, std::string(url)};
    ASSERT_TRUE(framework::WebviewWindowBuilder(app.app(), config).build().has_value());
  }
  // The simulator still reports a window after its destruction, so the visible flag alone would
  // not do; an unknown label counts as not visible.
  bool visible(std::string_view label) const {
    auto window = app.sim().window(label);
    return window && window->visible && !window->destroyed;
  }
  bool destroyed(std::string_view label) const {
    auto window = app.sim().window(label);
    return window && window->destroyed;
  }

  // GoogleTest builds a new fixture for each test, so a quit mark or a destroyed window does not
  // carry over to the next one.
  LaunchedApp app;
};

TEST_F(WindowEvents, ClosingTheMainWindowHidesItAndTheTrayBringsItBack) {
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  const auto page = app.sim().page("main");
  app.sim().request_close("main");
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(destroyed("main"));
  EXPECT_FALSE(app.application().exit_code().has_value());
  // The same document: the page kept its state.
  EXPECT_EQ(app.sim().page("main"), page);

  app.sim().tray_event({.kind = Kind::click, .button = Button::left, .button_state = State::up});
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(app.sim().window("main")->focused);

  // Hidden a second time, since the menu choice would prove nothing on a window that is already
  // showing.
  app.sim().request_close("main");
  app.sim().click_menu("open");
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(app.sim().window("main")->focused);
  EXPECT_EQ(app.sim().page("main"), page);
}

TEST_F(WindowEvents, OnlyALeftReleaseOrADoubleClickOnTheIconShowsTheMainWindow) {
  struct Case {
    std::string name;
    TrayIconEvent event;
    bool shows;
  };
  // A single click depends on both button and state, whereas the double clicks show the window
  // with each of the three buttons, the middle one even in state down.
  const Case cases[] = {
      {"left release", {Kind::click, Button::left, State::up}, true},
      {"left press", {Kind::click, Button::left, State::down}, false},
      {"right release", {Kind::click, Button::right, State::up}, false},
      {"middle release", {Kind::click, Button::middle, State::up}, false},
      {"left double", {Kind::double_click, Button::left, State::up}, true},
      {"right double", {Kind::double_click, Button::right, State::up}, true},
      {"middle double", {Kind::double_click, Button::middle, State::down}, true},
      {"enter", {Kind::enter, Button::left, State::up}, false},
      {"move", {Kind::move, Button::left, State::up}, false},
      {"leave", {Kind::leave, Button::left, State::up}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides main again before each row, so that a row expected to show nothing cannot pass or fail
    // on what the previous row left.
    app.sim().request_close("main");
    ASSERT_FALSE(visible("main"));
    app.sim().tray_event(c.event);
    EXPECT_EQ(visible("main"), c.shows);
  }
}

TEST_F(WindowEvents, ClosingTheHubTellsThePagesAndKeepsIt) {
  open_window("hub", "https://app.example.test/dashboard/hub-window");
  app.listen("main", companion::kHubEvent);
  app.listen("hub", companion::kHubEvent);
  app.sim().request_close("hub");
  EXPECT_TRUE(visible("hub"));
  // One object in a list of one: comparing whole lists also fails when a page gets the notice
  // twice.
  const std::vector<nlohmann::json> notice{{{"kind", "close-requested"}}};
  EXPECT_EQ(app.received("main", companion::kHubEvent), notice);
  EXPECT_EQ(app.received("hub", companion::kHubEvent), notice);
}

TEST_F(WindowEvents, ClosingThePreviewTearsItDownBeforeAndAfterQuit) {
  open_window("preview", "https://app.example.test/dashboard/preview-window");
  app.sim().request_close("preview");
  EXPECT_TRUE(destroyed("preview"));

  // Sets the mark directly, because the quit menu entry would also end the program.
  mark_app_quitting(app.app());
  open_window("preview", "https://app.example.test/dashboard/preview-window");
  app.sim().request_close("preview");
  EXPECT_TRUE(destroyed("preview"));
}

TEST_F(WindowEvents, QuitEndsTheProgramWithZeroAndStopsInterceptingCloses) {
  ASSERT_TRUE(app.setup_result().has_value());
  open_window("hub", "https://app.example.test/dashboard/hub-window");
  app.sim().click_menu("quit");
  EXPECT_TRUE(app_quitting(app.app()));
  EXPECT_EQ(app.application().exit_code(), 0);
  const auto log = app.sim().call_log();
  EXPECT_NE(std::ranges::find(log, "exit 0"), log.end());

  // Closes are no longer turned into hiding or notices.
  app.sim().request_close("main");
  app.sim().request_close("hub");
  EXPECT_TRUE(destroyed("main"));
  EXPECT_TRUE(destroyed("hub"));
}

TEST_F(WindowEvents, TheQuitMarksOnlyTheApplicationItRanIn) {
  // Another application in the same process still keeps its main window behind the tray.
  LaunchedApp other;
  ASSERT_TRUE(other.setup_result().has_value()) << other.setup_result().error();
  // A mark kept in a process-wide variable would show up in the other application too.
  app.sim().click_menu("quit");
  EXPECT_FALSE(app_quitting(other.app()));
  other.sim().request_close("main");
  const auto main = other.sim().window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->destroyed);
}

TEST_F(WindowEvents, QuitStopsTheLocalHostWhereItsStateExists) {
  ASSERT_TRUE(app.app().manage<local_host::LocalHostState>());
  auto* state = app.app().try_state<local_host::LocalHostState>();
  // Read before the quit so that the check does not depend on the starting value: from 5 it must
  // go to 6.
  const auto generation = state->generation->load();
  app.sim().click_menu("quit");
  EXPECT_TRUE(state->stop_flag->load());
  EXPECT_EQ(state->generation->load(), generation + 1);
  EXPECT_EQ(app.application().exit_code(), 0);
}

TEST_F(WindowEvents, OtherMenuIdsDoNothing) {
  app.sim().request_close("main");
  // The close above makes calls of its own, which would spoil the check for an empty log at the
  // end.
  app.sim().clear_call_log();
  // Ids have to match exactly: another case, as in Open and QUIT, or a trailing space makes a
  // different id.
  for (const auto* id : {"Open", "QUIT", "quit ", "Update", "", "updates"}) {
    SCOPED_TRACE(id);
    app.sim().click_menu(id);
    EXPECT_FALSE(visible("main"));
    EXPECT_FALSE(app.application().exit_code().has_value());
    EXPECT_FALSE(app_quitting(app.app()));
  }
  EXPECT_TRUE(app.sim().call_log().empty());
}

TEST_F(WindowEvents, OpeningAMissingMainWindowDoesNothing) {
  // Another window keeps the program alive once the main one is gone.
  open_window("hub", "https://app.example.test/dashboard/hub-window");
  // Destroying the window directly skips the close handling that would only hide it.
  ASSERT_TRUE(app.app().get_window("main")->destroy().has_value());
  app.sim().settle();
  app.sim().clear_call_log();
  app.sim().click_menu("open");
  // Button and state keep their defaults, as a double click does not depend on them.
  app.sim().tray_event({.kind = Kind::double_click});
  EXPECT_TRUE(app.sim().call_log().empty());
  EXPECT_FALSE(app.application().exit_code().has_value());
}

}  // namespace
}  // namespace shell
