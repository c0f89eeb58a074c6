// The Win32 backend's windows on a real desktop, measured as the desktop has them: frames and sizes
// in physical pixels (also for a window placed before it is shown), minimum sizes and icons across
// scales, a hidden window off every monitor, the notice's colours, the window actions and events,
// monitors and scale, the manifest's awareness, the web view's slot, the loop and an exit during
// a move, and the error when the backend's windows cannot be made. The tray and message boxes:
// tray_test.cpp.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/https_server.hpp"
#include "tests/framework/backends/placements.hpp"
#include "tests/framework/backends/win32/harness.hpp"

namespace framework::win32::testing {
namespace {

using namespace std::chrono_literals;

PhysicalPosition corner_of(const RECT& rect) {
  return {rect.left, rect.top};
}
PhysicalSize size_of(const RECT& rect) {
  return {static_cast<std::uint32_t>(rect.right - rect.left),
          static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

// What the window-event listener heard, as "<label> <event>".
struct Heard {
  std::vector<std::string> events;
  bool saw(const std::string& line) const {
    return std::find(events.begin(), events.end(), line) != events.end();
  }
};

std::string event_name(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::close_requested:
      return "close_requested";
    case WindowEvent::Kind::destroyed:
      return "destroyed";
    case WindowEvent::Kind::focused:
      return "focused";
    case WindowEvent::Kind::unfocused:
      return "unfocused";
    case WindowEvent::Kind::moved:
      return "moved";
    case WindowEvent::Kind::resized:
      return "resized";
  }
  return "?";
}

class Win32WindowTest : public Win32Test {};

TEST_F(Win32WindowTest, SizesAndPositionsAreTheDesktopsInPhysicalPixels) {
  start(Builder(), make_context({window_config("main"), window_config("hidden", false)}));
  const HWND main = control().window("main");
  ASSERT_NE(main, nullptr);
  const double scale = window("main").scale_factor().value();
  ASSERT_GT(scale, 0.0);
  const auto px = [scale](double logical) {
    return static_cast<std::uint32_t>(std::lround(logical * scale));
  };
  // The template's size is the content's, at the window's scale; the frame is around it.
  EXPECT_EQ(window("main").inner_size().value(), (PhysicalSize{px(800), px(600)}));
  EXPECT_EQ(client_size(main), (PhysicalSize{px(800), px(600)}));
  const PhysicalSize outer = window("main").outer_size().value();
  EXPECT_EQ(outer, size_of(visible_frame(main)));
  EXPECT_GT(outer.height, px(600)) << "a decorated window has a title bar";
  POINT origin{0, 0};
  ::ClientToScreen(main, &origin);
  EXPECT_EQ(backend_->inner_position("main").value(), (PhysicalPosition{origin.x, origin.y}));

  // The desktop tests' placements, shown and not shown yet: the frame lands where it was put, the
  // content has the size it was given, and showing a placed window changes neither.
  for (const char* label : {"main", "hidden"}) {
    for (const auto& p : framework::testing::kMainPlacements) {
      SCOPED_TRACE(std::string(label) + ": " + p.name);
      const Window w = window(label);
      ASSERT_TRUE(w.set_size(p.inner).has_value());
      ASSERT_TRUE(w.set_position(p.position).has_value());
      settle(50ms);
      const HWND native = control().window(label);
      EXPECT_EQ(corner_of(visible_frame(native)), p.position);
      EXPECT_EQ(client_size(native), p.inner);
      EXPECT_EQ(w.outer_position().value(), p.position);
      EXPECT_EQ(w.inner_size().value(), p.inner);
      EXPECT_EQ(w.outer_size().value(), size_of(visible_frame(native)));
    }
  }
  const RECT placed = visible_frame(control().window("hidden"));
  ASSERT_TRUE(window("hidden").show().has_value());
  settle();
  EXPECT_EQ(corner_of(visible_frame(control().window("hidden"))), corner_of(placed));
  EXPECT_EQ(size_of(visible_frame(control().window("hidden"))), size_of(placed));
}

TEST_F(Win32WindowTest, TheMinimumSizeHoldsForTheProgramAndForTheUser) {
  start(Builder(), make_context());
  const Window main = window("main");
  const HWND native = control().window("main");
  const double scale = main.scale_factor().value();
  const auto px = [scale](double logical) {
    return static_cast<std::uint32_t>(std::lround(logical * scale));
  };
  // The template's minimum: smaller sizes are raised to it.
  ASSERT_TRUE(main.set_size({100, 100}).has_value());
  EXPECT_EQ(client_size(native), (PhysicalSize{px(400), px(300)}));
  // A larger minimum grows the window; the user cannot make it smaller by dragging its border.
  ASSERT_TRUE(main.set_min_size(PhysicalSize{500, 450}).has_value());
  EXPECT_EQ(client_size(native), (PhysicalSize{500, 450}));
  RECT frame{};
  ::GetWindowRect(native, &frame);
  ::SetWindowPos(native, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(client_size(native), (PhysicalSize{500, 450}));
  MINMAXINFO limits{};
  ::SendMessageW(native, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, (frame.right - frame.left));
  EXPECT_EQ(limits.ptMinTrackSize.y, (frame.bottom - frame.top));
  // Without a minimum the window takes a small size.
  ASSERT_TRUE(main.set_min_size(std::nullopt).has_value());
  ASSERT_TRUE(main.set_size({320, 200}).has_value());
  EXPECT_EQ(client_size(native), (PhysicalSize{320, 200}));
}

// Wine has one monitor at 96 dots per inch: the window is told of another scale as Windows tells
// it when it moves to a monitor of that scale.
TEST_F(Win32WindowTest, TheMinimumAndTheIconsFollowTheWindowsScale) {
  start(Builder(), make_context());
  const Window main = window("main");
  const HWND native = control().window("main");
  const auto tell_scale = [&](UINT dpi) {
    RECT now{};
    ::GetWindowRect(native, &now);
    ::SendMessageW(native, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&now));
  };
  const auto minimum = [&] {
    MINMAXINFO limits{};
    ::SendMessageW(native, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT outer{};
    ::GetWindowRect(native, &outer);
    const PhysicalSize inner = client_size(native);
    // Less what the window adds around its content.
    return SIZE{
        limits.ptMinTrackSize.x - (outer.right - outer.left - static_cast<LONG>(inner.width)),
        limits.ptMinTrackSize.y - (outer.bottom - outer.top - static_cast<LONG>(inner.height))};
  };
  const auto icon_width = [&](WPARAM which) {
    const auto icon = reinterpret_cast<HICON>(::SendMessageW(native, WM_GETICON, which, 0));
    ICONINFO info{};
    if (icon == nullptr || !::GetIconInfo(icon, &info)) return 0L;
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
  };
  // The template's minimum, 400 x 300, across the scales; then one the program set at 150 %.
  struct Case {
    UINT dpi;
    std::optional<PhysicalSize> set;  // the minimum the program sets at this scale
    SIZE minimum;
  };
  const Case cases[] = {
      {144, std::nullopt, {600, 450}}, {96, std::nullopt, {400, 300}},
      {192, std::nullopt, {800, 600}}, {144, PhysicalSize{1200, 900}, {1200, 900}},
      {96, std::nullopt, {800, 600}},  {120, std::nullopt, {1000, 750}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    tell_scale(c.dpi);
    if (c.set) {
      ASSERT_TRUE(main.set_min_size(*c.set).has_value());
    }
    EXPECT_EQ(main.scale_factor().value(), c.dpi / 96.0);
    const SIZE shown = minimum();
    EXPECT_EQ(shown.cx, c.minimum.cx);
    EXPECT_EQ(shown.cy, c.minimum.cy);
    EXPECT_EQ(icon_width(ICON_SMALL), ::GetSystemMetricsForDpi(SM_CXSMICON, c.dpi));
    EXPECT_EQ(icon_width(ICON_BIG), ::GetSystemMetricsForDpi(SM_CXICON, c.dpi));
  }
}

// Windows moves shown windows off a monitor that goes away, not hidden ones.
TEST_F(Win32WindowTest, AHiddenWindowThatLiesOnNoMonitorIsShownOnOne) {
  start(Builder(), make_context({window_config("main"), window_config("hidden", false)}));
  const Window hidden = window("hidden");
  const HWND native = control().window("hidden");
  const auto inside_a_work_area = [](const RECT& frame) {
    const HMONITOR monitor = ::MonitorFromRect(&frame, MONITOR_DEFAULTTONULL);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return false;
    RECT both{};
    return ::IntersectRect(&both, &frame, &info.rcWork) && ::EqualRect(&both, &frame);
  };
  struct Case {
    const char* name;
    PhysicalPosition placed;
    bool by_focus;  // shown by a focus request rather than a show
  };
  const Case cases[] = {
      {"far left and above", {-20000, -20000}, false},
      {"far right", {30000, 200}, true},
      {"below", {300, 5000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(hidden.hide().has_value());
    ASSERT_TRUE(hidden.set_position(c.placed).has_value());
    ASSERT_EQ(hidden.outer_position().value(), c.placed);
    ASSERT_FALSE(inside_a_work_area(visible_frame(native)));
    ASSERT_TRUE((c.by_focus ? hidden.set_focus() : hidden.show()).has_value());
    settle(50ms);
    EXPECT_TRUE(::IsWindowVisible(native));
    EXPECT_TRUE(inside_a_work_area(visible_frame(native)));
    EXPECT_EQ(client_size(native), (PhysicalSize{800, 600})) << "moved, not resized";
  }
  // A hidden window partly on a monitor stays where it was put.
  ASSERT_TRUE(hidden.hide().has_value());
  ASSERT_TRUE(hidden.set_position({-300, 100}).has_value());
  ASSERT_TRUE(hidden.show().has_value());
  EXPECT_EQ(hidden.outer_position().value(), (PhysicalPosition{-300, 100}));
}

// Under a high-contrast theme the window's colours are light text on black: the notice takes the
// system's window text colour with the window's background.
TEST_F(Win32WindowTest, TheNoticeIsDrawnInTheSystemsWindowColours) {
  start(Builder(), make_context());
  const HWND native = control().window("main");
  HWND notice = ::FindWindowExW(native, nullptr, L"Static", nullptr);
  ASSERT_NE(notice, nullptr);
  HDC screen = ::GetDC(nullptr);
  HDC context = ::CreateCompatibleDC(screen);
  ::ReleaseDC(nullptr, screen);
  ::SetTextColor(context, RGB(1, 2, 3));
  ::SetBkColor(context, RGB(4, 5, 6));
  const auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(native, WM_CTLCOLORSTATIC,
                                                             reinterpret_cast<WPARAM>(context),
                                                             reinterpret_cast<LPARAM>(notice)));
  EXPECT_EQ(::GetTextColor(context), ::GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(::GetBkColor(context), ::GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(brush, ::GetSysColorBrush(COLOR_WINDOW));
  ::DeleteDC(context);
}

// The manifest compiled into the program and into these tests: each window drawn at its own
// monitor's scale, and paths longer than MAX_PATH.
TEST_F(Win32WindowTest, TheManifestMakesTheThreadPerMonitorAwareAndLongPathAware) {
  const DPI_AWARENESS_CONTEXT thread = ::GetThreadDpiAwarenessContext();
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(thread), DPI_AWARENESS_PER_MONITOR_AWARE);
  // Wine 8 knows no second version of per-monitor awareness (its context is not valid there);
  // the manifest's own words ask for it, below.
  if (!fixtures::under_wine()) {
    EXPECT_TRUE(::AreDpiAwarenessContextsEqual(thread, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  }
  const auto setting = [](const wchar_t* name) {
    wchar_t value[64] = {};
    SIZE_T length = 0;
    if (!::QueryActCtxSettingsW(0, nullptr,
                                L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", name,
                                value, std::size(value), &length)) {
      return std::wstring(L"(none)");
    }
    return std::wstring(value);
  };
  EXPECT_EQ(setting(L"dpiAwareness"), L"PerMonitorV2, PerMonitor");
  EXPECT_EQ(setting(L"longPathAware"), L"true");
}

TEST_F(Win32WindowTest, ActionsShowOnTheDesktopAndEventsReachTheListener) {
  Heard heard;
  Builder builder;
  builder.on_window_event([&](const Window& w, WindowEvent& event) {
    heard.events.push_back(w.label() + " " + event_name(event.kind));
    // As the program does: the main window hides instead of closing.
    if (event.kind == WindowEvent::Kind::close_requested && w.label() == "main") {
      event.prevent_close();
      (void)w.hide();
    }
  });
  start(std::move(builder), make_context({window_config("main"), window_config("other")}));
  const Window main = window("main");
  const HWND native = control().window("main");
  const HWND other = control().window("other");

  ASSERT_TRUE(main.hide().has_value());
  EXPECT_FALSE(::IsWindowVisible(native));
  EXPECT_EQ(main.is_visible(), false);
  ASSERT_TRUE(main.show().has_value());
  EXPECT_TRUE(::IsWindowVisible(native));
  ASSERT_TRUE(main.maximize().has_value());
  EXPECT_TRUE(::IsZoomed(native));
  EXPECT_EQ(main.is_maximized(), true);
  ASSERT_TRUE(main.unmaximize().has_value());
  EXPECT_FALSE(::IsZoomed(native));
  ASSERT_TRUE(main.minimize().has_value());
  EXPECT_TRUE(::IsIconic(native));
  EXPECT_EQ(main.is_minimized(), true);
  ASSERT_TRUE(main.unminimize().has_value());
  EXPECT_FALSE(::IsIconic(native));
  EXPECT_EQ(main.is_minimized(), false);

  // Focus moves between the windows, and the listener hears it.
  ASSERT_TRUE(window("other").set_focus().has_value());
  ASSERT_TRUE(pump_until([&] { return ::GetForegroundWindow() == other; }));
  EXPECT_EQ(window("other").is_focused(), true);
  heard.events.clear();
  ASSERT_TRUE(main.set_focus().has_value());
  ASSERT_TRUE(pump_until([&] { return heard.saw("main focused") && heard.saw("other unfocused"); }))
      << ::testing::PrintToString(heard.events);
  EXPECT_EQ(main.is_focused(), true);
  EXPECT_EQ(window("other").is_focused(), false);

  // A move by the user is heard.
  heard.events.clear();
  ::SetWindowPos(native, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(pump_until([&] { return heard.saw("main moved"); }));

  // The close button: the main window hides (the listener's choice) and lives on; the other one
  // closes and is destroyed.
  heard.events.clear();
  ::PostMessageW(native, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(pump_until([&] { return heard.saw("main close_requested"); }));
  settle();
  EXPECT_TRUE(::IsWindow(native));
  EXPECT_FALSE(::IsWindowVisible(native));
  ::PostMessageW(other, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(pump_until([&] { return heard.saw("other destroyed"); }));
  EXPECT_FALSE(::IsWindow(other));
  EXPECT_FALSE(app().get_window("other").has_value());
  EXPECT_EQ(control().window("other"), nullptr);

  // A hidden window keeps the wish to come out maximised.
  ASSERT_TRUE(main.maximize().has_value());
  EXPECT_FALSE(::IsWindowVisible(native));
  EXPECT_EQ(main.is_maximized(), true);
  ASSERT_TRUE(main.show().has_value());
  EXPECT_TRUE(::IsZoomed(native));
}

// The installer the program hands over to must not find it running: an exit asked for while a
// window is being dragged ends the system's move loop, and the program, without waiting for the
// person to let go.
TEST_F(Win32WindowTest, AnExitWhileAWindowIsDraggedEndsTheMoveAndTheLoop) {
  start(Builder(), make_context());
  const HWND native = control().window("main");
  const DWORD thread = ::GetCurrentThreadId();
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until) ::Sleep(10);
    return done();
  };
  std::atomic<bool> returned{false};
  // Whether the program ended before the person let go: unknown (-1) until the person knows.
  std::atomic<int> ended_by_exit{-1};
  std::thread person([&] {
    const bool moving = wait_for([thread] {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      return ::GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
    });
    app().exit(4);
    if (!moving) return;
    ended_by_exit = wait_for([&] { return returned.load(); }) ? 1 : 0;
    // The person lets go.
    if (!returned) ::PostMessageW(native, WM_LBUTTONUP, 0, 0);
  });
  // The title bar pressed, as a page's drag region asks.
  ASSERT_TRUE(window("main").start_dragging().has_value());
  EXPECT_EQ(application_->run(), 4);
  returned = true;
  person.join();
  EXPECT_EQ(ended_by_exit, 1) << "the move went on until the person let go";
}

TEST_F(Win32WindowTest, MonitorsAndScaleAreTheDesktops) {
  start(Builder(), make_context());
  const Window main = window("main");
  const HWND native = control().window("main");
  EXPECT_EQ(main.scale_factor().value(), static_cast<double>(::GetDpiForWindow(native)) / 96.0);

  std::vector<HMONITOR> handles;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  const auto monitors = main.available_monitors().value();
  ASSERT_EQ(monitors.size(), handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(::GetMonitorInfoW(handles[i], &info));
    EXPECT_EQ(monitors[i].position, corner_of(info.rcMonitor));
    EXPECT_EQ(monitors[i].size, size_of(info.rcMonitor));
    EXPECT_EQ(monitors[i].work_area_position, corner_of(info.rcWork));
    EXPECT_EQ(monitors[i].work_area_size, size_of(info.rcWork));
    EXPECT_GT(monitors[i].scale_factor, 0.0);
    EXPECT_FALSE(monitors[i].name.empty());
  }
  const auto primary = main.primary_monitor().value();
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(primary->size,
            (PhysicalSize{static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)),
                          static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN))}));
  // The desktop the tests made is one screen of this size.
  if (fixtures::under_wine()) {
    EXPECT_EQ(primary->size, (PhysicalSize{kScreenWidth, kScreenHeight}));
  }

  ASSERT_TRUE(main.set_position({100, 100}).has_value());
  auto current = main.current_monitor().value();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->name, primary->name);
  // A window off every monitor is on none.
  ASSERT_TRUE(main.set_position({-20000, -20000}).has_value());
  EXPECT_FALSE(main.current_monitor().value().has_value());
}

TEST_F(Win32WindowTest, TheSlotShowsTheNoticeAndKeepsTheAddress) {
  std::vector<std::string> asked;
  Builder builder;
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    WindowConfig config = window_config("page");
    config.url.value = "https://example.com/first";
    auto built = WebviewWindowBuilder(app, config)
                     .on_navigation([&](const support::Url& url) {
                       asked.push_back(url.href());
                       return url.path() != "/refused";
                     })
                     .build();
    if (!built) return std::unexpected(built.error().message);
    return {};
  });
  start(std::move(builder), make_context({}));
  const HWND native = control().window("page");
  ASSERT_NE(native, nullptr);
  // One line of native text fills the client area.
  HWND notice = ::FindWindowExW(native, nullptr, L"Static", nullptr);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(window_text(notice), L"This build shows no web pages.");
  RECT client{};
  RECT text{};
  ::GetClientRect(native, &client);
  ::GetClientRect(notice, &text);
  EXPECT_EQ(text.right, client.right);
  EXPECT_EQ(text.bottom, client.bottom);

  // The window has the executable's icon, at the sizes the system asks for.
  for (const auto& [which, metric] :
       {std::pair<WPARAM, int>{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}}) {
    const auto icon = reinterpret_cast<HICON>(::SendMessageW(native, WM_GETICON, which, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetrics(metric));
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
  }

  const Window page = window("page");
  EXPECT_EQ(page.url().value().href(), "https://example.com/first");
  ASSERT_TRUE(page.navigate(support::Url::parse("https://example.com/next").value()).has_value());
  EXPECT_EQ(page.url().value().href(), "https://example.com/next");
  ASSERT_TRUE(
      page.navigate(support::Url::parse("https://example.com/refused").value()).has_value());
  EXPECT_EQ(page.url().value().href(), "https://example.com/next");
  EXPECT_EQ(asked,
            (std::vector<std::string>{"https://example.com/next", "https://example.com/refused"}));
  // Events have no page to reach; emitting is not a failure.
  EXPECT_TRUE(app().emit("brambleton:update", nlohmann::ordered_json::object()).has_value());
}

TEST_F(Win32WindowTest, TheLoopRunsDueTasksOnTimeAndOneWakeStandsForMany) {
  start(Builder(), make_context());
  // Tasks posted from another thread while this one is busy: one wake message waits for them all.
  std::vector<int> ran;
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) app().run_on_main_thread([&ran, i] { ran.push_back(i); });
  });
  poster.join();
  std::vector<MSG> queued;
  for (MSG message; ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) queued.push_back(message);
  EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                          [](const MSG& m) { return class_of(m.hwnd) == kLoopClass; }),
            1);
  for (const MSG& message : queued) ::DispatchMessageW(&message);
  ASSERT_EQ(ran.size(), 500U);
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));

  // Delayed tasks run when due, by the loop's timer, in due order; the loop ends with the exit.
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> delayed;
  app().run_on_main_thread_after(400ms, [&] {
    delayed.emplace_back("400ms", std::chrono::steady_clock::now() - started);
    app().exit(7);
  });
  app().run_on_main_thread_after(
      150ms, [&] { delayed.emplace_back("150ms", std::chrono::steady_clock::now() - started); });
  EXPECT_EQ(application_->run(), 7);
  ASSERT_EQ(delayed.size(), 2U);
  EXPECT_EQ(delayed[0].first, "150ms");
  EXPECT_GE(delayed[0].second, 150ms);
  EXPECT_EQ(delayed[1].first, "400ms");
  EXPECT_GE(delayed[1].second, 400ms);
}

// A program nobody can see or reach must not run: when the backend's own windows cannot be made,
// the program is told why instead of running headless. Here the system refuses them: the loop's
// window class is one whose windows refuse to be created.
TEST(Win32DesktopBackend, WindowsThatCannotBeMadeAreAnErrorNotAHeadlessProgram) {
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  ::UnregisterClassW(kLoopClass, module);  // an earlier backend's, with no window left
  WNDCLASSEXW refusing{};
  refusing.cbSize = sizeof refusing;
  refusing.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_NCCREATE) return FALSE;
    return ::DefWindowProcW(window, message, wparam, lparam);
  };
  refusing.hInstance = module;
  refusing.lpszClassName = kLoopClass;
  ASSERT_NE(::RegisterClassExW(&refusing), 0);
  auto backend = make_desktop_backend();
  ::UnregisterClassW(kLoopClass, module);  // the next backend registers its own again
  ASSERT_FALSE(backend.has_value());
  EXPECT_TRUE(backend.error().message.starts_with("the desktop's windows cannot be made: "))
      << backend.error().message;
}

}  // namespace
}  // namespace framework::win32::testing
