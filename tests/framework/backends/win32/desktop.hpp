// What the Win32 backend's tests run on: a desktop of their own (under Wine a virtual desktop on
// the X server with_display.sh started), so that each test process has its own foreground, tray
// and windows; and what a user does there, done through the windows' own messages: reading and
// clicking message boxes, and choosing in a popup menu.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace framework::win32::testing {

// The test program's entry: runs the tests (`run`) in a copy of this process started on a desktop
// of its own, which it makes, and answers the copy's exit code. A listing of the tests runs here.
int run_on_own_desktop(int argc, char** argv, const std::function<int()>& run);

// Why the tests cannot show windows here, or nothing: under Wine they need the X display that
// with_display.sh names.
std::optional<std::string> no_desktop_reason();

// The screen the desktop has, in pixels.
inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

std::wstring window_text(HWND window);
std::wstring class_of(HWND window);
// The visible top-level windows of `class_name` on this desktop, of the process `process` (any
// when 0).
std::vector<HWND> top_windows(const wchar_t* class_name, DWORD process = 0);

// An open message box as the user sees it.
struct ShownBox {
  HWND window = nullptr;
  std::wstring title;
  std::wstring text;
  std::vector<std::wstring> buttons;  // OK, Cancel, ... in the order of their ids
};
std::vector<ShownBox> message_boxes();
// Waits (in real time) until a message box is open; answers the first.
std::optional<ShownBox> wait_for_message_box(
    std::chrono::milliseconds limit = std::chrono::seconds(20));
// Clicks the box's button with `id` (IDOK, IDCANCEL), or closes the box as its close button does.
bool click(const ShownBox& box, int id);
bool close_box(const ShownBox& box);

// Watches for popup menus from a thread of its own while the thread that opened one is inside the
// menu's loop: records the texts of each menu that opens and chooses the item at `choose` in it
// (by the keyboard, as a user would), or closes it when it has no such item.
class MenuWatcher {
 public:
  explicit MenuWatcher(std::function<std::optional<int>(const std::vector<std::wstring>&)> choose);
  ~MenuWatcher();
  MenuWatcher(const MenuWatcher&) = delete;
  MenuWatcher& operator=(const MenuWatcher&) = delete;
  // How many menus have opened, and the texts of the last one (none when its process is
  // another's).
  int opened() const { return opened_; }
  std::vector<std::wstring> last_texts() const;
  // Where the last menu opened on the screen.
  RECT last_rect() const;

 private:
  void watch();
  std::function<std::optional<int>(const std::vector<std::wstring>&)> choose_;
  std::atomic<int> opened_{0};
  mutable std::mutex mutex_;
  std::vector<std::wstring> last_texts_;  // guarded by mutex_
  RECT last_rect_{};                      // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace framework::win32::testing
