// A desktop of the tests' own, and the user's side of message boxes and popup menus, through the
// windows' own messages.
#include "tests/framework/backends/win32/desktop.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "tests/fixtures/https_server.hpp"

namespace framework::win32::testing {
namespace {

// Set just before the copy starts, which inherits it: finding it set tells the copy to run the
// tests instead of starting yet another copy. The value itself is never read.
constexpr wchar_t kDesktopVariable[] = L"BRAMBLETON_TEST_DESKTOP";
// Wine makes a desktop named here a virtual one of that size, with its own taskbar and tray.
constexpr wchar_t kWineDesktops[] = L"Software\\Wine\\Explorer\\Desktops";

// Matches by prefix, so the flag also counts when a value follows it. Index 0 is the program's own
// name.
bool is_listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return true;
  }
  return false;
}

}  // namespace

// Runs twice for one test run. The first process makes the desktop, starts its own command line
// again there and waits; the copy finds the variable set and goes straight to `run`.
int run_on_own_desktop(int argc, char** argv, const std::function<int()>& run) {
  // Two characters are enough: for a longer value the call answers the size it needs, which is not
  // 0 either.
  wchar_t seen[2] = {};
  if (is_listing(argc, argv) || ::GetEnvironmentVariableW(kDesktopVariable, seen, 2) != 0) {
    return run();
  }
  // The process id keeps test programs that run at the same time on separate desktops.
  const std::wstring name = L"brambleton-test-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring size = std::to_wstring(kScreenWidth) + L"x" + std::to_wstring(kScreenHeight);
  const bool wine = fixtures::under_wine();
  // Written before the desktop is made, so that Wine finds the size when it needs it. The byte
  // count includes the closing null: "1920x1080" takes (9 + 1) * 2 = 20.
  if (wine) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kWineDesktops, name.c_str(), REG_SZ, size.c_str(),
                      static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
  }
  HDESK desktop = ::CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (desktop == nullptr) {
    std::fprintf(stderr, "cannot make a desktop for the tests: error %lu\n", ::GetLastError());
    return 1;
  }
  // A new process's threads take the desktop of the thread that started it: under Wine only the
  // first takes the one named at its start, so this thread moves there first.
  ::SetThreadDesktop(desktop);
  ::SetEnvironmentVariableW(kDesktopVariable, name.c_str());
  // The copy ends with this process, however this one ends.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The system closes a process's handles even after a crash. The job's handle is not inheritable,
  // so the copy holds none and this process's is the last one.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring desktop_name = name;
  startup.lpDesktop = desktop_name.data();
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a copy of its own. Test filters and
  // other arguments reach the copy unchanged.
  std::wstring line = ::GetCommandLineW();
  // Stays 1, a failure, when the copy cannot be started.
  DWORD code = 1;
  // Suspended, so that the copy is in the job before it runs any code. Handles are inherited so
  // that redirected output still arrives where this process's does.
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                       nullptr, &startup, &process)) {
    if (job != nullptr) ::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    std::fprintf(stderr, "cannot start the tests on their desktop: error %lu\n", ::GetLastError());
  }
  // The copy has ended by now; closing the job also ends any process it left behind in it.
  if (job != nullptr) ::CloseHandle(job);
  ::CloseDesktop(desktop);
  if (wine) ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineDesktops, name.c_str());
  return static_cast<int>(code);
}

std::optional<std::string> no_desktop_reason() {
  if (!fixtures::under_wine()) return std::nullopt;
  wchar_t display[64] = {};
  // 0 stands for an unset variable and for an empty one.
  if (::GetEnvironmentVariableW(L"DISPLAY", display, 64) == 0) {
    return "Wine shows windows on an X display and none is named; the tests' wrapper "
           "(with_display.sh) starts one";
  }
  return std::nullopt;
}

// Gives at most 511 characters, and an empty string when the window has no text or is gone.
std::wstring window_text(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

// EnumWindows sees only the calling thread's desktop and returns after its last callback, so
// `search` can live on the stack.
std::vector<HWND> top_windows(const wchar_t* class_name, DWORD process) {
  struct Search {
    const wchar_t* class_name;
    DWORD process;
    std::vector<HWND> found;
  } search{class_name, process, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (::IsWindowVisible(window) && class_of(window) == s.class_name &&
            (s.process == 0 || owner == s.process)) {
          s.found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<ShownBox> message_boxes() {
  std::vector<ShownBox> out;
  // A message box is a dialog (#32770) whose text is its static item 0xFFFF.
  for (HWND window : top_windows(L"#32770")) {
    HWND text = ::GetDlgItem(window, 0xFFFF);
    // Other dialogs share the class; those without this item are passed over.
    if (text == nullptr) continue;
    ShownBox box{
        .window = window, .title = window_text(window), .text = window_text(text), .buttons = {}};
    // Ids run from 1 (IDOK) to 7 (IDNO), so a box with Yes, No and Cancel lists Cancel first.
    for (const int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
      if (HWND button = ::GetDlgItem(window, id)) box.buttons.push_back(window_text(button));
    }
    out.push_back(std::move(box));
  }
  return out;
}

// Sleeps between looks without handling messages, so the box has to be open on another thread or
// in another process.
std::optional<ShownBox> wait_for_message_box(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto boxes = message_boxes();
    if (!boxes.empty()) return boxes.front();
    ::Sleep(20);
  }
  return std::nullopt;
}

bool click(const ShownBox& box, int id) {
  HWND button = ::GetDlgItem(box.window, id);
  if (button == nullptr) return false;
  // Posted, not sent: true means only that the message is queued, and the box may still be open on
  // return.
  return ::PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(button)) != FALSE;
}

bool close_box(const ShownBox& box) {
  return ::PostMessageW(box.window, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

MenuWatcher::MenuWatcher(std::function<std::optional<int>(const std::vector<std::wstring>&)> choose)
    : choose_(std::move(choose)), thread_([this] { watch(); }) {}

// The join waits for a `choose_` call in progress, and for up to 2 seconds while a menu does not
// answer.
MenuWatcher::~MenuWatcher() {
  stop_ = true;
  thread_.join();
}

std::vector<std::wstring> MenuWatcher::last_texts() const {
  std::lock_guard lock(mutex_);
  return last_texts_;
}

RECT MenuWatcher::last_rect() const {
  std::lock_guard lock(mutex_);
  return last_rect_;
}

// Handles one menu at a time: reads it, publishes what it read, sends the keys, then waits until
// it is gone so that it is counted once.
void MenuWatcher::watch() {
  while (!stop_) {
    const auto menus = top_windows(L"#32768");
    if (menus.empty()) {
      ::Sleep(10);
      continue;
    }
    HWND menu = menus.front();
    DWORD owner = 0;
    ::GetWindowThreadProcessId(menu, &owner);
    // Stays empty for another process's menu, so `choose_` must then decide by place alone.
    std::vector<std::wstring> texts;
    DWORD_PTR handle = 0;
    // A menu's items can be read from its own process only.
    if (owner == ::GetCurrentProcessId() &&
        ::SendMessageTimeoutW(menu, MN_GETHMENU, 0, 0, SMTO_ABORTIFHUNG, 2000, &handle) != 0 &&
        handle != 0) {
      const auto items = reinterpret_cast<HMENU>(handle);
      for (int i = 0; i < ::GetMenuItemCount(items); ++i) {
        wchar_t text[256] = {};
        ::GetMenuStringW(items, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        texts.emplace_back(text);
      }
    }
    RECT rect{};
    ::GetWindowRect(menu, &rect);
    {
      // Held only for the two assignments: `choose_` runs later on this same thread and may call
      // last_texts() without locking the mutex twice.
      std::lock_guard lock(mutex_);
      last_texts_ = texts;
      last_rect_ = rect;
    }
    // Counted after the texts and place are stored, so whoever sees the new count can already read
    // them.
    ++opened_;
    // The menu's loop reads the keyboard from its thread's queue: Down to each item, then Enter.
    if (const auto item = choose_(texts)) {
      // No item is selected when a menu opens, so item 0 takes one Down and item 2 takes three.
      for (int i = 0; i <= *item; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
      ::PostMessageW(menu, WM_CHAR, L'\r', 0);
    } else {
      ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    while (!stop_ && ::IsWindow(menu) && ::IsWindowVisible(menu)) ::Sleep(10);
  }
}

}  // namespace framework::win32::testing
