// Tests of windows: the builder, handle operations against the headless records, the call log,
// injected faults, navigation and new-window handlers, close requests and monitors.
#include "framework/window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::start;
using testing::url;

// The default context declares one window, "main", which the tests below look up by that label. A
// builder can be passed in when handlers must be in place before the application starts.
testing::TestApp start_plain(Builder builder = Builder()) {
  return start(std::move(builder), testing::make_context({}));
}

// The log lines since the last clear.
std::vector<std::string> log_after(const testing::TestApp& test, const std::function<void()>& act) {
  // Lines from startup or earlier steps are dropped first, so the result holds what act caused and
  // can be compared whole.
  test.sim.clear_call_log();
  act();
  return test.sim.call_log();
}

// One window operation in a uniform shape, so that a single loop can run them all. The log text
// names "main", so run must be given that window's handle.
struct Operation {
  std::string name;  // as logged and as faults are injected
  std::function<std::expected<void, Error>(const Window&)> run;
  std::string log;
};

// Table shared by the fault test and the gone-window test. An operation added here is covered by
// both.
std::vector<Operation> operations() {
  // Getters return different value types. This drops the value and keeps the error, so they fit
  // the same signature as the operations that return nothing.
  auto ok = [](auto result) -> std::expected<void, Error> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  return {
      {"show", [](const Window& w) { return w.show(); }, "show main"},
      {"hide", [](const Window& w) { return w.hide(); }, "hide main"},
      {"set_focus", [](const Window& w) { return w.set_focus(); }, "set_focus main"},
      {"minimize", [](const Window& w) { return w.minimize(); }, "minimize main"},
      {"unminimize", [](const Window& w) { return w.unminimize(); }, "unminimize main"},
      {"maximize", [](const Window& w) { return w.maximize(); }, "maximize main"},
      {"unmaximize", [](const Window& w) { return w.unmaximize(); }, "unmaximize main"},
      {"start_dragging", [](const Window& w) { return w.start_dragging(); }, "start_dragging main"},
      {"set_position",
       [](const Window& w) {
         // The negative coordinate must reach the log unchanged: a position may lie left of or
         // above the origin.
         return w.set_position({5, -6});
       },
       "set_position main 5,-6"},
      {"set_size",
       [](const Window& w) {
         return w.set_size({640, 480});
       },
       "set_size main 640x480"},
      {"navigate", [](const Window& w) { return w.navigate(url("app://localhost/next.html")); },
       "navigate main app://localhost/next.html"},
      {"url", [ok](const Window& w) { return ok(w.url()); }, "url main"},
      {"title", [ok](const Window& w) { return ok(w.title()); }, "title main"},
      {"is_visible", [ok](const Window& w) { return ok(w.is_visible()); }, "is_visible main"},
      {"is_minimized", [ok](const Window& w) { return ok(w.is_minimized()); }, "is_minimized main"},
      {"is_maximized", [ok](const Window& w) { return ok(w.is_maximized()); }, "is_maximized main"},
      {"is_focused", [ok](const Window& w) { return ok(w.is_focused()); }, "is_focused main"},
      {"outer_position", [ok](const Window& w) { return ok(w.outer_position()); },
       "outer_position main"},
      {"outer_size", [ok](const Window& w) { return ok(w.outer_size()); }, "outer_size main"},
      {"inner_size", [ok](const Window& w) { return ok(w.inner_size()); }, "inner_size main"},
      {"scale_factor", [ok](const Window& w) { return ok(w.scale_factor()); }, "scale_factor main"},
      {"current_monitor", [ok](const Window& w) { return ok(w.current_monitor()); },
       "current_monitor main"},
      {"primary_monitor", [ok](const Window& w) { return ok(w.primary_monitor()); },
       "primary_monitor main"},
      {"available_monitors", [ok](const Window& w) { return ok(w.available_monitors()); },
       "available_monitors main"},
      {"close", [](const Window& w) { return w.close(); }, "close main"},
      {"destroy", [](const Window& w) { return w.destroy(); }, "destroy main"},
  };
}

TEST(FrameworkWindow, EveryOperationIsLoggedAndCanBeMadeToFail) {
  // Each operation gets a new application, because several of them, such as close and destroy,
  // leave a window the next one could not use.
  for (const auto& op : operations()) {
    auto test = start_plain();
    const Window window = *test.app().get_window("main");
    test.sim.inject_fault(op.name, "main", "the display said no");
    // Faults are matched by operation and label. The one for "other" must neither fire nor replace
    // the message set for "main".
    test.sim.inject_fault(op.name, "other", "not this one");
    // A failing operation is still logged, exactly once. The assertions sit inside the lambda,
    // where a fatal one leaves just the lambda, so the log is compared either way.
    EXPECT_EQ(log_after(test,
                        [&] {
                          auto failed = op.run(window);
                          ASSERT_FALSE(failed.has_value()) << op.name;
                          EXPECT_EQ(failed.error().message, "the display said no");
                        }),
              std::vector<std::string>{op.log});
    // The same handle is used again, so the failed attempt must not have taken effect: had a
    // faulted destroy removed the window, this second run would fail.
    test.sim.clear_faults();
    EXPECT_EQ(log_after(test, [&] { EXPECT_TRUE(op.run(window).has_value()) << op.name; }),
              std::vector<std::string>{op.log});
  }
}

TEST(FrameworkWindow, HandlesOfAGoneWindowAnswerNotFound) {
  for (const auto& op : operations()) {
    auto test = start_plain();
    const Window window = *test.app().get_window("main");
    // The handle itself stays valid as an object; it is the window behind it that is gone. The
    // table includes destroy, so a second destroy is an error too, not a silent success.
    ASSERT_TRUE(window.destroy().has_value());
    auto result = op.run(window);
    ASSERT_FALSE(result.has_value()) << op.name;
    EXPECT_EQ(result.error().message, "window not found") << op.name;
  }
  // A handle that never had a window, and one that outlived its application.
  auto test = start_plain();
  // A handle can be made from any label without a lookup, so the missing window shows up at the
  // first operation.
  EXPECT_EQ(Window("ghost", test.sim.backend()).show().error().message, "window not found");
  const Window orphan = *test.app().get_window("main");
  // Ending the application while a handle is still held must leave the handle answering with an
  // error.
  test.application.reset();
  EXPECT_EQ(orphan.title().error().message, "window not found");
}

TEST(FrameworkWindow, OperationsChangeTheWindowsState) {
  auto test = start_plain();
  const Window w = *test.app().get_window("main");
  // Looks the record up anew on each call, so every check sees the state after the latest
  // operation.
  auto state = [&] { return *test.sim.window("main"); };
  EXPECT_TRUE(state().visible);
  ASSERT_TRUE(w.hide());
  EXPECT_FALSE(w.is_visible().value());
  // Hiding also takes the focus away, which is why show is followed by an explicit set_focus
  // before focus is expected again.
  EXPECT_FALSE(state().focused);
  ASSERT_TRUE(w.show());
  ASSERT_TRUE(w.set_focus());
  EXPECT_TRUE(w.is_focused().value());
  // Position and size are set before maximizing so that unmaximize has known values to restore.
  ASSERT_TRUE(w.set_position({100, 50}));
  ASSERT_TRUE(w.set_size({1024, 768}));
  ASSERT_TRUE(w.maximize());
  EXPECT_TRUE(w.is_maximized().value());
  // Maximized, the window fills the monitor's 1920x1040 work area. Afterwards it must return to
  // 100,50 and 1024x768, so the earlier bounds have to be remembered and not overwritten.
  EXPECT_EQ(w.outer_size().value(), (PhysicalSize{1920, 1040}));
  ASSERT_TRUE(w.unmaximize());
  EXPECT_EQ(w.outer_position().value(), (PhysicalPosition{100, 50}));
  EXPECT_EQ(w.inner_size().value(), (PhysicalSize{1024, 768}));
  ASSERT_TRUE(w.minimize());
  EXPECT_TRUE(w.is_minimized().value());
  ASSERT_TRUE(w.unminimize());
  EXPECT_FALSE(w.is_minimized().value());
  EXPECT_EQ(w.url().value().href(), "app://localhost/index.html");
  EXPECT_EQ(w.title().value(), "Brambleton");
}

TEST(FrameworkWindow, ConfigurationPlacesTheWindow) {
  struct Case {
    std::function<void(WindowConfig&)> configure;
    PhysicalPosition position;
    PhysicalSize size;
    bool maximized;
    bool visible;
  };
  // Centring uses the work area: (1920 - 800) / 2 = 560 and (1040 - 600) / 2 = 220. In the third
  // case the width of 300 is raised to the minimum of 400 while the height keeps its default of
  // 600.
  const Case cases[] = {
      {[](WindowConfig&) {}, {0, 0}, {800, 600}, false, true},
      {[](WindowConfig& c) { c.center = true; }, {560, 220}, {800, 600}, false, true},
      {[](WindowConfig& c) {
         c.x = 30;
         c.y = 40;
         c.width = 300;
         c.min_width = 400;
       },
       {30, 40},
       {400, 600},
       false,
       true},
      {[](WindowConfig& c) { c.maximized = true; }, {0, 0}, {1920, 1040}, true, true},
      {[](WindowConfig& c) { c.visible = false; }, {0, 0}, {800, 600}, false, false},
  };
  for (const auto& c : cases) {
    Context context = testing::make_context({});
    // The change is made to the configuration before the start, so these cases test placement at
    // creation, not later calls on the window.
    c.configure(context.config.windows[0]);
    auto test = start(Builder(), std::move(context));
    const auto state = test.sim.window("main").value();
    EXPECT_EQ(state.position, c.position);
    EXPECT_EQ(state.size, c.size);
    EXPECT_EQ(state.maximized, c.maximized);
    EXPECT_EQ(state.visible, c.visible);
    // There is no separate expectation for focus: a window created visible takes it, and one
    // created hidden must not.
    EXPECT_EQ(state.focused, c.visible);
  }
}

TEST(FrameworkWindow, BuilderRefusesATakenOrInvalidLabel) {
  auto test = start_plain();
  // The label belongs to the window made from the configuration at startup, so configured and
  // built windows share one set of names.
  auto taken = WebviewWindowBuilder(test.app(), testing::window_config("main")).build();
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "a window with label `main` already exists");
  EXPECT_FALSE(WebviewWindowBuilder(test.app(), testing::window_config("has space")).build());
  EXPECT_FALSE(WebviewWindowBuilder(test.app(), testing::window_config("")).build());

  auto hub = WebviewWindowBuilder(test.app(), testing::window_config("hub", "/hub.html"))
                 .initialization_script("window.a = 1")
                 .build();
  ASSERT_TRUE(hub.has_value());
  EXPECT_EQ(test.sim.page_url(test.page("hub")), "app://localhost/hub.html");
  EXPECT_EQ(test.app().windows().size(), 2U);
}

TEST(FrameworkWindow, BackendRefusalFailsTheBuild) {
  auto test = start_plain();
  // The fault is keyed by a label that no window has yet, so it meets the creation itself.
  test.sim.inject_fault("create", "hub", "out of windows");
  auto made = WebviewWindowBuilder(test.app(), testing::window_config("hub")).build();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message, "out of windows");
  // A refused creation must leave no entry under the label, or lookups would return a handle to a
  // window that was never made.
  EXPECT_FALSE(test.app().get_window("hub").has_value());
}

TEST(FrameworkWindow, CallsFromWorkersRunOnTheMainThread) {
  auto test = start_plain();
  const auto main_thread = std::this_thread::get_id();
  // Needs no lock as long as the handler runs on the main thread, which is what the test checks by
  // comparing the recorded ids.
  std::vector<std::thread::id> handler_threads;  // main thread only
  std::mutex mutex;
  std::optional<std::expected<Window, Error>> built;  // guarded by mutex
  // The worker gets its own application handle. The other captures are references, valid because
  // the test waits below until the worker has stored its result.
  test.app().spawn([&, app = test.app()]() mutable {
    auto window = WebviewWindowBuilder(app, testing::window_config("hub"))
                      .on_navigation([&](const support::Url&) {
                        handler_threads.push_back(std::this_thread::get_id());
                        return true;
                      })
                      .build();
    // The handler is expected to run once, for this navigation. Loading the window's first page
    // does not ask it, so one recorded thread id is the whole list.
    if (window) (void)window->navigate(url("app://localhost/b.html"));
    std::lock_guard lock(mutex);
    built = std::move(window);
  });
  // The worker's calls are carried out by the main thread, so it has to keep pumping. Blocking
  // here until the worker finished would leave both waiting for each other.
  ASSERT_TRUE(test.sim.pump_until([&] {
    std::lock_guard lock(mutex);
    return built.has_value();
  }));
  // Read without the lock: the worker writes built once, as its last step, and the wait above has
  // already seen it set.
  ASSERT_TRUE(built->has_value());
  EXPECT_EQ(handler_threads, std::vector<std::thread::id>{main_thread});
  EXPECT_EQ(test.sim.window("hub")->url, "app://localhost/b.html");
}

TEST(FrameworkWindow, NavigationHandlerSeesTopLevelNavigationsAndCanCancel) {
  auto test = start_plain();
  std::vector<std::string> asked;
  // Both scripts must be kept and run in the order they were added; the second call does not
  // replace the first.
  auto hub = WebviewWindowBuilder(test.app(), testing::window_config("hub"))
                 .initialization_script("first()")
                 .initialization_script("second()")
                 .on_navigation([&](const support::Url& target) {
                   asked.push_back(target.href());
                   return target.scheme() == "app";
                 })
                 .build()
                 .value();
  // Identifies the page now loaded. A cancelled navigation must leave it current, and a completed
  // one must replace it.
  const auto first = test.page("hub");
  EXPECT_EQ(test.sim.init_scripts(first), (std::vector<std::string>{"first()", "second()"}));

  auto cancelled = test.sim.load_page("hub", "https://evil.example/");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "navigation to https://evil.example/ was cancelled");
  EXPECT_EQ(test.page("hub"), first);
  EXPECT_TRUE(test.sim.is_current(first));
  // A cancelled navigate still succeeds: it reports that the request was delivered, not that the
  // page changed. Unlike load_page above, the caller sees the cancellation only in the unchanged
  // page and address.
  ASSERT_TRUE(hub.navigate(url("https://evil.example/again")).has_value());
  EXPECT_EQ(test.page("hub"), first);
  EXPECT_EQ(hub.url().value().href(), "app://localhost/index.html");

  auto next = test.sim.load_page("hub", "app://localhost/next.html");
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(test.sim.is_current(first));
  // Initialization scripts belong to the window, not to one page, so the new page gets them again
  // in the same order.
  EXPECT_EQ(test.sim.init_scripts(*next), (std::vector<std::string>{"first()", "second()"}));
  // Cancelled and completed navigations are both asked about, once each. The window's first page,
  // index.html, is missing because its load does not go through the handler.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://evil.example/", "https://evil.example/again",
                                             "app://localhost/next.html"}));
}

TEST(FrameworkWindow, TitleAndNewWindowHandlersHearTheirPage) {
  auto test = start_plain();
  std::vector<std::string> titles;
  std::vector<std::string> opened;
  // The returned handle is dropped. The window and its handlers live on in the application, so
  // they must still hear the events below.
  WebviewWindowBuilder(test.app(), testing::window_config("hub"))
      .on_document_title_changed([&](const Window& w, const std::string& title) {
        titles.push_back(w.label() + ":" + title);
      })
      .on_new_window([&](const support::Url& target) {
        opened.push_back(target.href());
        return NewWindowResponse::allow;
      })
      .build()
      .value();
  test.sim.set_document_title(test.page("hub"), "Inbox (3)");
  EXPECT_EQ(test.sim.request_new_window(test.page("hub"), "https://example.com/"),
            NewWindowResponse::allow);
  // Without a handler a window opens nothing new.
  EXPECT_EQ(test.sim.request_new_window(test.page("main"), "https://example.com/"),
            NewWindowResponse::deny);
  EXPECT_EQ(titles, std::vector<std::string>{"hub:Inbox (3)"});
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
}

// Window events as the listener saw them: "<label> <kind>".
struct EventLog {
  // The handler from make() captures this, so the log has to outlive the application it is given
  // to. The tests declare it before the application, which is then destroyed first, and set
  // prevent between steps to change what the installed handler does.
  std::vector<std::string> lines;
  bool prevent = false;
  WindowEventHandler make() {
    return [this](const Window& window, WindowEvent& event) {
      // Indexed by the numeric value of the event's kind, so the names must stay in the order of
      // the enumerators, with one for each.
      static constexpr const char* kNames[] = {"close_requested", "destroyed", "focused",
                                               "unfocused",       "moved",     "resized"};
      lines.push_back(window.label() + " " + kNames[static_cast<int>(event.kind)]);
      if (event.kind == WindowEvent::Kind::close_requested && prevent) event.prevent_close();
    };
  }
};

TEST(FrameworkWindow, CloseRequestsCanBePreventedAndDestroyedFollowsARealClose) {
  EventLog events;
  Builder builder;
  builder.on_window_event(events.make());
  auto test = start_plain(std::move(builder));
  WebviewWindowBuilder(test.app(), testing::window_config("hub")).build().value();

  // Both routes to a close are refused here: a request as the user would make it, and close() on a
  // handle. close() itself succeeds, since it asks for the close and does not report the outcome.
  events.prevent = true;
  test.sim.request_close("main");
  ASSERT_TRUE(test.app().get_window("hub")->close().has_value());
  // The close made through the handle is handled later, so the queue is drained before checking
  // that both windows are still there.
  test.sim.settle();
  EXPECT_TRUE(test.app().get_window("main").has_value());
  EXPECT_TRUE(test.app().get_window("hub").has_value());

  events.prevent = false;
  test.sim.request_close("main");
  EXPECT_FALSE(test.app().get_window("main").has_value());
  // The simulator keeps the record of a destroyed window and marks it, while the application no
  // longer finds the label.
  EXPECT_TRUE(test.sim.window("main")->destroyed);
  EXPECT_FALSE(test.application->exit_code().has_value()) << "hub is still open";

  // destroy() does not ask.
  ASSERT_TRUE(test.app().get_window("hub")->destroy().has_value());
  test.sim.settle();
  // The first two requests were prevented, so no destroyed line follows them. The third goes
  // through and is followed by one. The hub's destroyed line has no second request before it,
  // because destroy() skips the question.
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{"main close_requested", "hub close_requested",
                                      "main close_requested", "main destroyed", "hub destroyed"}));
  // With the last window gone the application ends.
  EXPECT_EQ(test.application->exit_code(), 0);
}

TEST(FrameworkWindow, MovesResizesAndFocusReachTheListener) {
  EventLog events;
  Builder builder;
  builder.on_window_event(events.make());
  auto test = start_plain(std::move(builder));
  // The new window takes the focus without an event reaching the log, so focusing main below first
  // reports that hub lost it.
  auto hub = WebviewWindowBuilder(test.app(), testing::window_config("hub")).build().value();
  const Window main = *test.app().get_window("main");
  ASSERT_TRUE(main.set_position({1, 2}));
  ASSERT_TRUE(main.set_size({300, 200}));
  ASSERT_TRUE(main.set_focus());
  // Minimizing has no event of its own; what the listener hears is the lost focus.
  ASSERT_TRUE(main.minimize());
  test.sim.settle();
  EXPECT_EQ(events.lines, (std::vector<std::string>{"main moved", "main resized", "hub unfocused",
                                                    "main focused", "main unfocused"}));
}

TEST(FrameworkWindow, MonitorsComeFromTheBackend) {
  auto test = start_plain();
  const Window w = *test.app().get_window("main");
  // The second monitor is a copy moved right by the first one's width of 1920, so the two lie side
  // by side without overlapping. Its work area must move with it, since that is stored as a
  // separate position.
  const Monitor left = headless::default_monitor();
  Monitor right = left;
  right.name = "right";
  right.position = {1920, 0};
  right.work_area_position = {1920, 0};
  right.scale_factor = 2.0;
  test.sim.set_monitors({left, right});
  // An x of 2000 lies past the 1920 boundary, so the window is on the right monitor and must take
  // that one's scale factor. The primary monitor stays the first in the list wherever the window
  // goes.
  ASSERT_TRUE(w.set_position({2000, 100}));
  EXPECT_EQ(w.current_monitor().value()->name, "right");
  EXPECT_EQ(w.scale_factor().value(), 2.0);
  EXPECT_EQ(w.primary_monitor().value()->name, "headless-0");
  EXPECT_EQ(w.available_monitors().value().size(), 2U);
  // A window lying on no monitor is not an error: the call succeeds with an empty optional. The
  // same holds for the primary monitor once the list is empty.
  ASSERT_TRUE(w.set_position({-5000, 0}));
  EXPECT_FALSE(w.current_monitor().value().has_value());
  test.sim.set_monitors({});
  EXPECT_FALSE(w.primary_monitor().value().has_value());
}

}  // namespace
}  // namespace framework
