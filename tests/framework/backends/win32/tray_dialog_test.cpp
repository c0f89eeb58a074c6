// Message dialogs and the tray icon on Windows, through their seams: the box's style and the answer
// its result gives, the answer handed back through the main thread's queue, what the notification
// area and the popup menu would show, which notifications are events and which open the menu, and
// where the menu opens. The boxes and the icon on a desktop: tray_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/backends/win32/message_dialog.hpp"
#include "framework/backends/win32/tray_icon.hpp"

namespace framework {
namespace {

using detail::MessageDialogRecord;

TEST(MessageDialog, TheBoxShowsTheButtonsAndIconOfTheDialog) {
  struct Case {
    MessageButtons buttons;
    MessageKind kind;
    UINT style;
  };
  const Case cases[] = {
      {MessageButtons::ok, MessageKind::info, MB_OK | MB_ICONINFORMATION},
      {MessageButtons::ok_cancel, MessageKind::info, MB_OKCANCEL | MB_ICONINFORMATION},
      {MessageButtons::ok, MessageKind::warning, MB_OK | MB_ICONWARNING},
      {MessageButtons::ok_cancel, MessageKind::error, MB_OKCANCEL | MB_ICONERROR},
  };
  for (const auto& c : cases) {
    const UINT style =
        win32::message_box_style({.title = "t", .text = "x", .buttons = c.buttons, .kind = c.kind});
    // MB_OK is zero, so no bit test could show an OK-only box. Masking to the type and icon bits
    // and comparing the whole value does, as it also fails when a stray button or second icon bit
    // is set.
    EXPECT_EQ(style & (MB_TYPEMASK | MB_ICONMASK), c.style);
    // This flag lies outside both masks above, so the comparison there says nothing about it and
    // it needs a check of its own.
    EXPECT_NE(style & MB_SETFOREGROUND, 0U);
  }
}

// Zero is what MessageBoxW returns when no box could be shown. It must stay apart from false:
// nobody declined, so there is no answer to pass on.
TEST(MessageDialog, OkIsTrueCancelAndClosingAreFalseAndAFailedBoxAnswersNothing) {
  struct Case {
    int result;
    std::optional<bool> answer;
  };
  // A box with OK and Cancel answers IDCANCEL when it is closed; one with OK only, IDOK.
  const Case cases[] = {{IDOK, true}, {IDCANCEL, false}, {IDABORT, false}, {0, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(win32::message_box_answer(c.result), c.answer) << c.result;
}

// What the fake box was shown, and the main thread's queue of posted work.
struct BoxStage {
  // The box runs on a thread of its own while the test reads from another, so the recorded fields
  // are written and read under this lock.
  static inline std::mutex mutex;
  static inline std::wstring title;
  static inline std::wstring text;
  static inline UINT style = 0;
  static inline DWORD thread = 0;
  // Set before the box is requested, because the box's own thread reads it.
  static inline int result = IDOK;
  // The signature is that of MessageBoxW. A plain function pointer cannot carry an object, which
  // is why the stage is all static. It returns at once instead of waiting for a button, so the
  // test needs no desktop.
  static int box(HWND, const wchar_t* box_text, const wchar_t* box_title, UINT box_style) {
    std::lock_guard lock(mutex);
    title = box_title;
    text = box_text;
    style = box_style;
    thread = ::GetCurrentThreadId();
    return result;
  }
};

// Plays the main thread's message loop: the box's thread adds work through poster(), and nothing
// runs until the test calls run_one() on its own thread. That makes the thread a handler runs on
// something the test can check.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> tasks;
  // The returned function keeps a pointer to this queue, so the queue has to outlive whatever may
  // still post through it.
  win32::MainThreadPost poster() {
    return [this](std::move_only_function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    };
  }
  // Runs what was posted, waiting up to five seconds for something to come.
  bool run_one() {
    for (int i = 0; i < 500; ++i) {
      std::unique_lock lock(mutex);
      if (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        // The task runs without the lock. The mutex is not recursive, so a task that posted more
        // work would otherwise block on itself.
        lock.unlock();
        task();
        return true;
      }
      // Released before sleeping, or the posting thread could hardly get in while this one waits.
      lock.unlock();
      ::Sleep(10);
    }
    return false;
  }
};

TEST(MessageDialog, TheBoxRunsOnAThreadOfItsOwnAndAnswersOnTheMainThread) {
  struct Case {
    int result;
    std::optional<bool> answer;  // nothing: the handler is dropped uncalled
  };
  const Case cases[] = {{IDOK, true}, {IDCANCEL, false}, {0, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    BoxStage::result = c.result;
    MainQueue main;
    auto dropped = std::make_shared<bool>(false);
    std::optional<bool> answered;
    DWORD answered_on = 0;
    struct DropWatch {
      std::shared_ptr<bool> dropped;
      bool armed = true;
      ~DropWatch() {
        if (armed && dropped) *dropped = true;
      }
    };
    auto shown = win32::show_message_box(
        {.title = "Software update",
         .text = "Install Brambleton 1.2.3, and restart? Your work will be saved first.",
         .buttons = MessageButtons::ok_cancel},
        [&, watch = DropWatch{dropped}](bool ok) mutable {
          watch.armed = false;
          answered = ok;
          // Recorded inside the handler, so that it names the thread the handler really ran on.
          answered_on = ::GetCurrentThreadId();
        },
        main.poster(), &BoxStage::box);
    ASSERT_TRUE(shown.has_value());
    if (c.answer) {
      ASSERT_TRUE(main.run_one());
      EXPECT_EQ(answered, c.answer);
      // run_one() executes tasks on the calling thread, so the ids match only if the answer went
      // through the queue and was not delivered straight from the box's thread.
      EXPECT_EQ(answered_on, ::GetCurrentThreadId());
    } else {
      for (int i = 0; i < 500 && !*dropped; ++i) ::Sleep(10);
      EXPECT_TRUE(*dropped);
      EXPECT_FALSE(answered.has_value());
    }
    std::lock_guard lock(BoxStage::mutex);
    EXPECT_EQ(BoxStage::title, L"Software update");
    EXPECT_EQ(BoxStage::text,
              L"Install Brambleton 1.2.3, and restart? Your work will be saved first.");
    EXPECT_EQ(BoxStage::style & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_NE(BoxStage::thread, ::GetCurrentThreadId());
  }
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would end after "a". A box takes NUL-terminated text and would show just that part, so the
  // request is expected to be refused.
  EXPECT_FALSE(win32::show_message_box(
                   {.title = "t", .text = std::string("a\0b", 3)}, [](bool) {},
                   MainQueue().poster(), &BoxStage::box)
                   .has_value());
}

// Keys run 1, 2, 3 in menu order, and menu_texts() relies on that when it checks the command ids.
// Texts go in as UTF-8 and are compared as UTF-16 once the menu is built.
std::vector<detail::MenuItemRecord> tray_items(std::string open, std::string quit) {
  const auto item = [](std::uint64_t key, std::string id, std::string text) {
    return detail::MenuItemRecord{.key = key,
                                  .id = std::move(id),
                                  .text = std::move(text),
                                  .enabled = true,
                                  .accelerator = std::nullopt};
  };
  return {item(1, "open", std::move(open)), item(2, "update", "Check for Updates\xe2\x80\xa6"),
          item(3, "quit", std::move(quit))};
}

std::vector<std::wstring> menu_texts(HMENU menu) {
  std::vector<std::wstring> texts;
  // GetMenuItemCount gives -1 on failure; the loop then does not run, and the empty list fails the
  // caller's comparison.
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    texts.emplace_back(text);
    // The command id has to be the record's key, not the position: the item at position 0 carries
    // id 1.
    EXPECT_EQ(::GetMenuItemID(menu, i), static_cast<UINT>(i + 1));
    EXPECT_EQ(::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED, 0U);
  }
  return texts;
}

// Just the open and quit texts change with the language here; the update item keeps its English
// text in all three cases.
TEST(TrayIcon, TheMenuShowsItsThreeItemsInTheChosenLanguage) {
  struct Case {
    std::string open;
    std::string quit;
    std::vector<std::wstring> shown;
  };
  const Case cases[] = {
      {"\xe6\x89\x93\xe5\xbc\x80 Brambleton",
       "\xe9\x80\x80\xe5\x87\xba Brambleton",
       {L"\u6253\u5f00 Brambleton", L"Check for Updates\u2026", L"\u9000\u51fa Brambleton"}},
      {"\xe6\x89\x93\xe9\x96\x8b Brambleton",
       "\xe9\x80\x80\xe5\x87\xba Brambleton",
       {L"\u6253\u958b Brambleton", L"Check for Updates\u2026", L"\u9000\u51fa Brambleton"}},
      {"Open Brambleton",
       "Quit Brambleton",
       {L"Open Brambleton", L"Check for Updates\u2026", L"Quit Brambleton"}},
  };
  for (const auto& c : cases) {
    // The test owns the menu it gets back. No window holds it, so nothing else would destroy it.
    HMENU menu = win32::build_menu(tray_items(c.open, c.quit));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu_texts(menu), c.shown);
    ::DestroyMenu(menu);
  }
}

TEST(TrayIcon, TheNotificationAreaGetsTheTooltipTheIconAndTheCallbackMessage) {
  // Sixteen pixels of four bytes each, 64 bytes in all, as a 4 by 4 icon needs.
  static const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
  const detail::TrayRecord tray{.id = "main",
                                .menu = std::nullopt,
                                .tooltip = "Brambleton",
                                .menu_on_left_click = true,
                                .icon = Icon{.width = 4, .height = 4, .rgba = pixels}};
  HICON icon = win32::make_icon(*tray.icon);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo hands out copies of the colour and mask bitmaps, which the caller must delete
  // separately from the icon.
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 4);
  EXPECT_EQ(bitmap.bmHeight, 4);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);

  // The window may be null because this call only fills in the record; nothing is sent to the
  // shell.
  const NOTIFYICONDATAW with_icon = win32::notify_data(nullptr, 1, tray, icon);
  EXPECT_STREQ(with_icon.szTip, L"Brambleton");
  EXPECT_EQ(with_icon.uCallbackMessage, win32::kTrayMessage);
  EXPECT_EQ(with_icon.hIcon, icon);
  // The shell reads hIcon and szTip only when their flags are set, so filling the fields alone
  // would show nothing.
  EXPECT_NE(with_icon.uFlags & NIF_ICON, 0U);
  EXPECT_NE(with_icon.uFlags & NIF_TIP, 0U);
  const NOTIFYICONDATAW without = win32::notify_data(nullptr, 1, tray, nullptr);
  EXPECT_EQ(without.uFlags & NIF_ICON, 0U);
  // A tooltip longer than the record holds is cut, never overflows it.
  detail::TrayRecord long_tip = tray;
  long_tip.tooltip = std::string(300, 'x');
  // szTip holds 128 wide characters including the terminator, so 300 characters are cut to 127.
  EXPECT_EQ(std::wcslen(win32::notify_data(nullptr, 1, long_tip, nullptr).szTip), 127U);
  ::DestroyIcon(icon);
  // The size promises 64 bytes and the pixel data has none, so no icon may be made from it.
  EXPECT_EQ(win32::make_icon(Icon{.width = 4, .height = 4, .rgba = {}}), nullptr);
}

TEST(TrayIcon, ClicksAreEventsAndOnlyTheShellsMenuRequestsOpenTheMenu) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  using State = TrayIconEvent::ButtonState;
  struct Case {
    UINT notification;
    std::optional<TrayIconEvent> event;
    bool opens_menu;            // when the tray opens its menu on a left click
    bool opens_menu_otherwise;  // when it does not
  };
  // With version 4 notifications a left click brings WM_LBUTTONUP and then NIN_SELECT, and a right
  // click WM_RBUTTONUP and then WM_CONTEXTMENU. Opening the menu on the button message as well
  // would ask for it twice per click, so button messages are events only and the shell's requests
  // open the menu.
  const Case cases[] = {
      {WM_LBUTTONDOWN, TrayIconEvent{Kind::click, Button::left, State::down}, false, false},
      {WM_LBUTTONUP, TrayIconEvent{Kind::click, Button::left, State::up}, false, false},
      {WM_RBUTTONDOWN, TrayIconEvent{Kind::click, Button::right, State::down}, false, false},
      {WM_RBUTTONUP, TrayIconEvent{Kind::click, Button::right, State::up}, false, false},
      {WM_MBUTTONUP, TrayIconEvent{Kind::click, Button::middle, State::up}, false, false},
      {WM_LBUTTONDBLCLK, TrayIconEvent{Kind::double_click, Button::left, State::up}, false, false},
      {WM_RBUTTONDBLCLK, TrayIconEvent{Kind::double_click, Button::right, State::up}, false, false},
      {WM_MOUSEMOVE, TrayIconEvent{Kind::move, Button::left, State::up}, false, false},
      {NIN_SELECT, std::nullopt, true, false},
      {NIN_KEYSELECT, std::nullopt, true, false},
      {WM_CONTEXTMENU, std::nullopt, true, true},
      {NIN_POPUPOPEN, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification);
    const auto event = win32::tray_event_of(c.notification);
    // Fatal on a mismatch, because the comparisons below dereference both events.
    ASSERT_EQ(event.has_value(), c.event.has_value());
    if (event) {
      EXPECT_EQ(event->kind, c.event->kind);
      EXPECT_EQ(event->button, c.event->button);
      EXPECT_EQ(event->button_state, c.event->button_state);
    }
    EXPECT_EQ(win32::opens_menu(c.notification, true), c.opens_menu);
    // With the left-click setting off, NIN_SELECT and NIN_KEYSELECT no longer open the menu, while
    // WM_CONTEXTMENU still does.
    EXPECT_EQ(win32::opens_menu(c.notification, false), c.opens_menu_otherwise);
  }
}

TEST(TrayIcon, ANotificationCarriesItsAnchorInScreenCoordinates) {
  struct Case {
    WPARAM wparam;
    LPARAM lparam;
    UINT notification;
    POINT anchor;
  };
  // The anchor is packed as two 16-bit halves, x low and y high. Screens left of or above the
  // primary have negative coordinates: -100 travels as 65436 and must be read back as signed, or
  // the menu would open far off to the right.
  const Case cases[] = {
      {MAKEWPARAM(1850, 1060),
       MAKELPARAM(WM_CONTEXTMENU, win32::kTrayIconId),
       WM_CONTEXTMENU,
       {1850, 1060}},
      {MAKEWPARAM(static_cast<WORD>(-100), static_cast<WORD>(-20)),
       MAKELPARAM(NIN_KEYSELECT, win32::kTrayIconId),
       NIN_KEYSELECT,
       {-100, -20}},
  };
  for (const auto& c : cases) {
    const auto read = win32::read_notification(c.wparam, c.lparam);
    EXPECT_EQ(read.notification, c.notification);
    EXPECT_EQ(read.anchor.x, c.anchor.x);
    EXPECT_EQ(read.anchor.y, c.anchor.y);
  }
}

// The menu opens at the anchor, on the side of the icon with the room, never over the icon: the
// pointer on the icon is over no item.
TEST(TrayIcon, TheMenuOpensBesideTheIconOnTheSideWithRoom) {
  struct Case {
    const char* taskbar;
    POINT anchor;
    RECT icon;
    RECT work_area;
    POINT at;
    UINT vertical;
  };
  // In the "below" case the icon spans 1050 to 1070 and the work area ends at 1040, so the room is
  // above and the menu's bottom edge sits at 1050, the icon's top. In "left, icon high" there are
  // 90 pixels above the icon and 970 below, so the menu's top edge sits at 110, the icon's bottom.
  // The x is the anchor's own in every case.
  const Case cases[] = {
      {"below",
       {1800, 1060},
       {1790, 1050, 1810, 1070},
       {0, 0, 1920, 1040},
       {1800, 1050},
       TPM_BOTTOMALIGN},
      {"above", {1800, 20}, {1790, 10, 1810, 30}, {0, 40, 1920, 1080}, {1800, 30}, TPM_TOPALIGN},
      {"right, icon low",
       {1890, 1000},
       {1880, 990, 1900, 1010},
       {0, 0, 1860, 1080},
       {1890, 990},
       TPM_BOTTOMALIGN},
      {"left, icon high",
       {30, 100},
       {20, 90, 40, 110},
       {60, 0, 1920, 1080},
       {30, 110},
       TPM_TOPALIGN},
      {"on a monitor above the primary",
       {500, -30},
       {490, -40, 510, -20},
       {0, -1080, 1920, -40},
       {500, -40},
       TPM_BOTTOMALIGN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taskbar);
    const auto placement = win32::menu_placement(c.anchor, c.icon, c.work_area);
    EXPECT_EQ(placement.at.x, c.at.x);
    EXPECT_EQ(placement.at.y, c.at.y);
    // TPM_TOPALIGN is zero, so a menu opening downwards is recognised by the absence of the other
    // two flags.
    EXPECT_EQ(placement.flags & (TPM_TOPALIGN | TPM_BOTTOMALIGN | TPM_VCENTERALIGN), c.vertical);
    EXPECT_NE(placement.flags & TPM_VERTICAL, 0U) << "the system keeps the icon clear vertically";
    // The excluded rectangle must be the icon's exactly: it is what the system avoids if it has to
    // move the menu to fit the screen.
    EXPECT_TRUE(::EqualRect(&placement.exclude, &c.icon));
  }
}

}  // namespace
}  // namespace framework
