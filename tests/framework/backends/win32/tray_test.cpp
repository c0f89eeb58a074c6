// The Win32 backend's tray and message boxes on a real desktop: the tray icon's notifications and
// where its menu opens, the item chosen in it, an exit while it is open, the icon back after
// Explorer starts again, and message boxes answered by their buttons on the main thread.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/tray.hpp"
#include "tests/framework/backends/win32/harness.hpp"

namespace framework::win32::testing {
namespace {

using namespace std::chrono_literals;

// --- The tray ------------------------------------------------------------------------------------

class Win32TrayTest : public Win32Test {
 protected:
  // The tray icon "main" with the three items, the events and choices the application heard.
  void start_tray() {
    Builder builder;
    builder.on_menu_event([this](App&, const MenuEvent& event) { chosen_.push_back(event.id); })
        .on_tray_icon_event([this](App&, const TrayIconEvent& event) { events_.push_back(event); })
        .setup([this](App& app) -> std::expected<void, std::string> {
          auto open = MenuItem::create(app, "open", "Open Brambleton", true);
          auto update = MenuItem::create(app, "update", "Check for Updates\u2026", true);
          auto quit = MenuItem::create(app, "quit", "Quit Brambleton", true);
          if (!open || !update || !quit) return std::unexpected(std::string("no menu item"));
          auto menu = Menu::with_items(app, {*open, *update, *quit});
          if (!menu) return std::unexpected(menu.error().message);
          auto tray = TrayIconBuilder("main")
                          .menu(*menu)
                          .tooltip("Brambleton")
                          .menu_on_left_click(true)
                          .build(app);
          if (!tray) return std::unexpected(tray.error().message);
          open_.emplace(*open);
          return {};
        });
    start(std::move(builder), make_context({}));
    tray_ = control().tray_window("main");
    ASSERT_NE(tray_, nullptr);
  }

  // A notification from the notification area, as version 4 sends it.
  void notify(UINT notification, POINT anchor = {10, 10}) {
    ::PostMessageW(tray_, kTrayMessage,
                   MAKEWPARAM(static_cast<WORD>(anchor.x), static_cast<WORD>(anchor.y)),
                   MAKELPARAM(notification, kTrayIconId));
  }

  bool icon_shown() const { return notification_area_holds(tray_); }

  HWND tray_ = nullptr;
  std::optional<MenuItem> open_;
  std::vector<std::string> chosen_;
  std::vector<TrayIconEvent> events_;
};

TEST_F(Win32TrayTest, ClicksAreReportedAndOnlyTheShellsMenuRequestsOpenTheMenu) {
  start_tray();
  EXPECT_TRUE(icon_shown());
  std::vector<std::vector<std::wstring>> menus;
  MenuWatcher watcher([&](const std::vector<std::wstring>& texts) -> std::optional<int> {
    menus.push_back(texts);
    return std::nullopt;  // closed without a choice
  });

  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  using State = TrayIconEvent::ButtonState;
  struct Case {
    UINT notification;
    std::optional<TrayIconEvent> event;
    int menus;
  };
  const Case cases[] = {
      {WM_LBUTTONDOWN, TrayIconEvent{Kind::click, Button::left, State::down}, 0},
      {WM_LBUTTONUP, TrayIconEvent{Kind::click, Button::left, State::up}, 0},
      {WM_RBUTTONUP, TrayIconEvent{Kind::click, Button::right, State::up}, 0},
      {WM_MBUTTONUP, TrayIconEvent{Kind::click, Button::middle, State::up}, 0},
      {WM_LBUTTONDBLCLK, TrayIconEvent{Kind::double_click, Button::left, State::up}, 0},
      {NIN_SELECT, std::nullopt, 1},
      {NIN_KEYSELECT, std::nullopt, 1},
      {WM_CONTEXTMENU, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification);
    events_.clear();
    const int before = watcher.opened();
    notify(c.notification);
    if (c.menus > 0) {
      ASSERT_TRUE(pump_until([&] { return watcher.opened() == before + 1; }));
    }
    settle(300ms);
    EXPECT_EQ(watcher.opened(), before + c.menus);
    if (c.event) {
      ASSERT_EQ(events_.size(), 1U);
      EXPECT_EQ(events_[0].kind, c.event->kind);
      EXPECT_EQ(events_[0].button, c.event->button);
      EXPECT_EQ(events_[0].button_state, c.event->button_state);
    } else {
      EXPECT_TRUE(events_.empty());
    }
  }
  EXPECT_TRUE(chosen_.empty());
  ASSERT_FALSE(menus.empty());
  EXPECT_EQ(menus.back(), (std::vector<std::wstring>{L"Open Brambleton", L"Check for Updates\u2026",
                                                     L"Quit Brambleton"}));
}

TEST_F(Win32TrayTest, TheChosenItemReachesTheListenerAndASecondRequestOpensNoSecondMenu) {
  start_tray();
  ASSERT_TRUE(open_->set_text("\xe6\x89\x93\xe5\xbc\x80 Brambleton").has_value());
  int opened_while_open = -1;
  MenuWatcher watcher([&](const std::vector<std::wstring>& texts) -> std::optional<int> {
    // A second request while the menu is open: still this one menu afterwards.
    notify(WM_CONTEXTMENU);
    ::Sleep(300);
    opened_while_open = static_cast<int>(top_windows(L"#32768").size());
    const auto quit = std::find(texts.begin(), texts.end(), L"Quit Brambleton");
    if (quit == texts.end()) return std::nullopt;
    return static_cast<int>(quit - texts.begin());
  });
  notify(WM_CONTEXTMENU);
  ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); }));
  settle(300ms);
  EXPECT_EQ(chosen_, std::vector<std::string>{"quit"});
  EXPECT_EQ(watcher.opened(), 1);
  EXPECT_EQ(opened_while_open, 1);
  EXPECT_EQ(watcher.last_texts(),
            (std::vector<std::wstring>{L"\u6253\u5f00 Brambleton", L"Check for Updates\u2026",
                                       L"Quit Brambleton"}));
}

// The menu opens by the point the notification names (the icon's), wherever the pointer is, and
// beside the icon: the shell cannot tell the icon's rectangle under Wine, so it is the icon's size
// around the anchor.
TEST_F(Win32TrayTest, TheMenuOpensByTheIconNotUnderThePointer) {
  start_tray();
  MenuWatcher watcher([](const std::vector<std::wstring>&) { return std::optional<int>(); });
  ASSERT_TRUE(::SetCursorPos(600, 500));
  const int half = ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForWindow(tray_)) / 2;
  struct Case {
    UINT notification;
    POINT anchor;
    bool above;  // the icon is in the screen's lower half: the menu opens above it
  };
  const Case cases[] = {
      {WM_CONTEXTMENU, {1600, kScreenHeight - 12}, true},
      {NIN_SELECT, {1400, kScreenHeight - 12}, true},
      {NIN_KEYSELECT, {200, 12}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification);
    const int before = watcher.opened();
    notify(c.notification, c.anchor);
    ASSERT_TRUE(pump_until([&] { return watcher.opened() == before + 1; }));
    settle(100ms);
    const RECT menu = watcher.last_rect();
    const RECT icon{c.anchor.x - half, c.anchor.y - half, c.anchor.x + half, c.anchor.y + half};
    RECT overlap{};
    EXPECT_FALSE(::IntersectRect(&overlap, &menu, &icon)) << "the menu covers the icon";
    EXPECT_EQ(c.above ? menu.bottom : menu.top, c.above ? icon.top : icon.bottom);
    EXPECT_EQ(menu.left, c.anchor.x);
    const POINT pointer{600, 500};
    EXPECT_FALSE(::PtInRect(&menu, pointer)) << "the menu opened at the pointer";
  }
}

// The installer the program hands over to must not find it running: an exit asked for while the
// tray's menu is open ends the menu's loop, and the program, without waiting for the person.
TEST_F(Win32TrayTest, AnExitWhileTheMenuIsOpenEndsTheMenuAndTheLoop) {
  start_tray();
  // Whether the menu closed after the exit without being closed by hand: unknown (-1) until the
  // watcher has seen it go or given up on it.
  std::atomic<int> closed_by_exit{-1};
  MenuWatcher watcher([&](const std::vector<std::wstring>&) -> std::optional<int> {
    app().exit(3);
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < until) {
      closed = top_windows(L"#32768").empty();
      if (!closed) ::Sleep(10);
    }
    closed_by_exit = closed ? 1 : 0;
    return std::nullopt;  // closes a menu still open
  });
  notify(WM_CONTEXTMENU);
  EXPECT_EQ(application_->run(), 3);
  for (int i = 0; i < 2000 && closed_by_exit < 0; ++i) ::Sleep(10);
  EXPECT_EQ(closed_by_exit, 1) << "the menu stayed open until it was closed by hand";
  EXPECT_EQ(watcher.opened(), 1);
}

TEST_F(Win32TrayTest, TheIconComesBackWhenExplorerStartsAgain) {
  start_tray();
  ASSERT_TRUE(icon_shown());
  // Explorer gone: the notification area has forgotten the icon.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_;
  data.uID = kTrayIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(icon_shown());
  // Explorer back: it tells every top-level window.
  ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(pump_until([&] { return icon_shown(); }));
}

// --- Message boxes -------------------------------------------------------------------------------

class Win32DialogTest : public Win32Test {};

TEST_F(Win32DialogTest, AMessageBoxIsAnsweredByItsButtonsOnTheMainThread) {
  Builder builder;
  builder.dialog();
  start(std::move(builder), make_context({}));
  struct Case {
    MessageButtons buttons;
    std::vector<std::wstring> shown;
    int press;  // a button's id, or 0 for the close button
    bool answer;
  };
  const Case cases[] = {
      {MessageButtons::ok_cancel, {L"OK", L"Cancel"}, IDOK, true},
      {MessageButtons::ok_cancel, {L"OK", L"Cancel"}, IDCANCEL, false},
      {MessageButtons::ok_cancel, {L"OK", L"Cancel"}, 0, false},
      {MessageButtons::ok, {L"OK"}, IDOK, true},
  };
  const DWORD main_thread = ::GetCurrentThreadId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    std::optional<bool> answered;
    DWORD answered_on = 0;
    ASSERT_TRUE(app()
                    .dialogs()
                    .message(MessageDialog{.title = "Software update",
                                           .text = "Install Brambleton 1.2.3, and restart?",
                                           .buttons = c.buttons,
                                           .kind = MessageKind::info},
                             [&](bool ok) {
                               answered = ok;
                               answered_on = ::GetCurrentThreadId();
                             })
                    .has_value());
    // Shown without blocking the loop: the main thread goes on while the box is open.
    std::optional<ShownBox> box;
    ASSERT_TRUE(pump_until([&] {
      auto boxes = message_boxes();
      if (!boxes.empty()) box = boxes.front();
      return box.has_value();
    }));
    EXPECT_EQ(box->title, L"Software update");
    EXPECT_EQ(box->text, L"Install Brambleton 1.2.3, and restart?");
    EXPECT_EQ(box->buttons, c.shown);
    EXPECT_FALSE(answered.has_value());
    ASSERT_TRUE(c.press != 0 ? click(*box, c.press) : close_box(*box));
    ASSERT_TRUE(pump_until([&] { return answered.has_value(); }));
    EXPECT_EQ(answered, c.answer);
    EXPECT_EQ(answered_on, main_thread);
    ASSERT_TRUE(pump_until([&] { return message_boxes().empty(); }));
  }
}

}  // namespace
}  // namespace framework::win32::testing
