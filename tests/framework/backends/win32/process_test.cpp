// brambleton.exe as a user starts it, on the tests' desktop: its main window with the notice and
// its tray icon; closing the window hides it, the tray's click and "Open" bring it back, "Quit"
// ends the program with 0; a second launch hands over and brings the window to the front; and a
// setup failure ends the program with 101 and its report on standard error.
// The program's per-user folder and single instance are the user's own: these tests take turns.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/platform/win32/command_line.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/backends/win32/harness.hpp"

namespace framework::win32::testing {
namespace {

using namespace std::chrono_literals;

std::filesystem::path program() {
  std::string path = BRAMBLETON_PROGRAM;
  // The build machine's path, which Wine shows on its drive Z:.
  if (fixtures::under_wine() && path.starts_with('/')) path = "Z:" + path;
  return std::filesystem::path(path).make_preferred();
}

// A started brambleton.exe, with this process's environment; ended when the test is done with it.
class Program {
 public:
  // `standard_error`, when given, is the file that receives the program's standard error.
  explicit Program(const std::filesystem::path& standard_error = {}) {
    std::wstring line = join_command_line({program().wstring()});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE error_file = INVALID_HANDLE_VALUE;
    if (!standard_error.empty()) {
      SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
      error_file = ::CreateFileW(standard_error.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(error_file, INVALID_HANDLE_VALUE) << standard_error;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdError = error_file;
    }
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(program().c_str(), line.data(), nullptr, nullptr,
                         error_file != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &startup,
                         &info)) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
      id_ = info.dwProcessId;
    }
    if (error_file != INVALID_HANDLE_VALUE) ::CloseHandle(error_file);
  }
  ~Program() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 99);
    ::CloseHandle(process_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  DWORD id() const { return id_; }
  // The exit code, or nothing when the program did not end within `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
    if (process_ == nullptr ||
        ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// Waits (in real time) until `done` holds, handling this thread's messages meanwhile.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    for (MSG message; ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

// The window of the class that the process owns, shown or not.
HWND window_of(DWORD process, const wchar_t* class_name) {
  struct Search {
    DWORD process;
    const wchar_t* class_name;
    HWND found = nullptr;
  } search{process, class_name};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || class_of(window) != s.class_name) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void notify(HWND tray, UINT notification) {
  ::PostMessageW(tray, kTrayMessage, 0, MAKELPARAM(notification, kTrayIconId));
}

bool shown(HWND window) {
  return ::IsWindowVisible(window) && !::IsIconic(window);
}

class Win32ProcessTest : public Win32Test {
 protected:
  // Waits for the program's main window and its tray icon's window.
  void find_windows(const Program& running) {
    ASSERT_TRUE(wait_until([&] {
      main_ = window_of(running.id(), kWindowClass);
      return main_ != nullptr && ::IsWindowVisible(main_);
    })) << "no main window from "
        << program();
    ASSERT_TRUE(wait_until([&] { return (tray_ = window_of(running.id(), kTrayClass)); }))
        << "no tray icon's window";
  }

  // Chooses the item at `item_` (0 open, 1 update, 2 quit: a menu of another process is chosen in
  // by place) in each menu that opens, or closes it without a choice when it is negative.
  std::atomic<int> item_{0};
  MenuWatcher watcher_{[this](const std::vector<std::wstring>&) -> std::optional<int> {
    const int item = item_.load();
    if (item < 0) return std::nullopt;
    return item;
  }};
  HWND main_ = nullptr;
  HWND tray_ = nullptr;
};

TEST_F(Win32ProcessTest, TheWindowShowsTheNoticeAndTheTrayOpensAndQuitsIt) {
  Program running;
  find_windows(running);
  HWND notice = ::FindWindowExW(main_, nullptr, L"Static", nullptr);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(window_text(notice), L"This build shows no web pages.");
  EXPECT_EQ(window_text(main_), L"Brambleton");
  // Its manifest has it draw each window at its monitor's scale (Wine tells per-monitor and its
  // second version apart only in the manifest's text, checked below).
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetWindowDpiAwarenessContext(main_)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // The notification area holds the icon: only an icon it holds can be changed. The program adds
  // it just after it makes the icon's window, so it may come a moment after the window.
  EXPECT_TRUE(wait_until([&] { return notification_area_holds(tray_); }))
      << "the notification area holds no icon of the program";

  // Closing the window hides it; the program lives on behind the tray.
  ::PostMessageW(main_, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main_); }));
  EXPECT_TRUE(::IsWindow(main_));
  EXPECT_FALSE(running.wait(500ms).has_value());
  // A left click on the icon shows it again (and opens the menu, closed here without a choice).
  item_ = -1;
  notify(tray_, WM_LBUTTONUP);
  notify(tray_, NIN_SELECT);
  ASSERT_TRUE(wait_until([&] { return shown(main_); }));
  ASSERT_TRUE(wait_until([&] { return watcher_.opened() == 1; }));
  // Hidden again; "Open Brambleton" shows it.
  ::PostMessageW(main_, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main_); }));
  item_ = 0;
  notify(tray_, WM_CONTEXTMENU);
  ASSERT_TRUE(wait_until([&] { return shown(main_); }));
  // "Quit Brambleton" ends the program with 0.
  item_ = 2;
  notify(tray_, WM_CONTEXTMENU);
  EXPECT_EQ(running.wait(30s), 0U);
  EXPECT_EQ(watcher_.opened(), 3);
}

TEST_F(Win32ProcessTest, ASecondLaunchHandsOverAndBringsTheWindowToTheFront) {
  Program running;
  find_windows(running);
  // The user closed the window and works elsewhere.
  ::PostMessageW(main_, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main_); }));
  HWND elsewhere = ::CreateWindowExW(0, L"Static", L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                     50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(elsewhere, nullptr);
  ::SetForegroundWindow(elsewhere);
  ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == elsewhere; }));

  Program second;
  EXPECT_EQ(second.wait(30s), 0U);
  EXPECT_TRUE(wait_until([&] { return shown(main_) && ::GetForegroundWindow() == main_; }))
      << "the main window is " << (::IsWindowVisible(main_) ? "shown" : "hidden")
      << (::GetForegroundWindow() == main_ ? " in front" : " behind");
  EXPECT_FALSE(running.wait(0ms).has_value());
  ::DestroyWindow(elsewhere);

  item_ = 2;
  notify(tray_, WM_CONTEXTMENU);
  EXPECT_EQ(running.wait(30s), 0U);
}

// The built program's manifest, read as the system's loader reads it: a typo in a name or a
// namespace loses the setting without an error.
TEST(Win32ProgramManifest, AsksForPerMonitorScalingAndLongPaths) {
  const std::wstring source = program().wstring();
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = source.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE manifest = ::CreateActCtxW(&request);
  ASSERT_NE(manifest, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
  const auto setting = [&](const wchar_t* name_space, const wchar_t* name) {
    wchar_t value[128] = {};
    SIZE_T length = 0;
    if (!::QueryActCtxSettingsW(0, manifest, name_space, name, value, std::size(value), &length)) {
      return std::wstring(L"(none)");
    }
    return std::wstring(value);
  };
  constexpr wchar_t k2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  constexpr wchar_t k2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
  EXPECT_EQ(setting(k2016, L"dpiAwareness"), L"PerMonitorV2, PerMonitor");
  EXPECT_EQ(setting(k2005, L"dpiAware"), L"true/pm");
  EXPECT_EQ(setting(k2016, L"longPathAware"), L"true");
  ::ReleaseActCtx(manifest);
}

TEST_F(Win32ProcessTest, ASetupFailureEndsTheProgramWith101AndTheReport) {
  const fixtures::TempDir folder;
  const std::filesystem::path report_file = folder.path() / "stderr.txt";
  std::optional<DWORD> code;
  {
    // Plain HTTP for the web app is refused by the setup hook.
    const fixtures::ScopedEnv web_base("NEXT_PUBLIC_WEB_BASE_URL", "http://localhost:3000");
    Program failing(report_file);
    code = failing.wait(30s);
  }
  EXPECT_EQ(code, 101U);
  std::ifstream file(report_file, std::ios::binary);
  const std::string report{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(report.find("Failed to setup app: error encountered during setup hook: Web URL "
                        "requires HTTPS; localhost HTTP is development-only"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace framework::win32::testing
