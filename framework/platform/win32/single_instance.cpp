// The single-instance guard on Windows: a named mutex in the session's namespace, owned by the
// claiming thread, and a message-only window, pumped by a thread of its own, that receives a later
// launch's hand-over as WM_COPYDATA. Both are named from the folder's text and the user's SID; a
// hand-over goes only to a window of a process of this user, and only a window of such a process
// may send one (the sender names its window in the message, as WM_COPYDATA asks). Elevated and
// not, the user's processes meet: the mutex grants the user alone what a claim needs, the window
// lets WM_COPYDATA up from a lower integrity level, and a process's user is read from the session's
// process list rather than from its token, which a process elevated above the reader keeps closed.
#include <windows.h>
// After windows.h, which it needs.
#include <wtsapi32.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "framework/detail/hand_over.hpp"
#include "framework/detail/single_instance.hpp"
#include "framework/platform/win32/user_access.hpp"
#include "support/text_win32.hpp"

namespace framework {

struct SingleInstance::Platform {
  HANDLE mutex = nullptr;      // owned by the claiming thread while the instance lives
  std::wstring mutex_name;     // also in the set of names this process holds
  std::wstring class_name;     // the hand-over window's class
  std::vector<BYTE> user_sid;  // this process's user, as a SID
  std::function<void(LaterLaunch)> on_later_launch;
  HANDLE ready = nullptr;  // set once the window exists (or failed to)
  DWORD thread_id = 0;     // the window's thread, once serving
  std::jthread thread;
};

namespace {

// Marks a WM_COPYDATA as a hand-over ("BRI1").
constexpr ULONG_PTR kHandOverTag = 0x42524931;
// The instance's answer once the hand-over is taken.
constexpr LRESULT kAck = 0x4b;
// How long a later launch waits for the instance to take its message.
constexpr UINT kSendTimeoutMs = 5000;

// Names this process holds the instance of: the mutex is owned per thread and a thread may take it
// again, so a second claim in the same process must not count as a new instance.
std::mutex held_mutex;
std::set<std::wstring> held_names;  // guarded by held_mutex

// Whether the window belongs to a process of the user `sid`. The session's process list names each
// process's user whatever its elevation, where the process's token opens only at the same level or
// from above.
bool window_of_user(HWND window, const std::vector<BYTE>& sid) {
  DWORD process_id = 0;
  if (window == nullptr || ::GetWindowThreadProcessId(window, &process_id) == 0) return false;
  WTS_PROCESS_INFOW* processes = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &processes, &count)) return false;
  bool same = false;
  for (DWORD i = 0; i < count; ++i) {
    if (processes[i].ProcessId != process_id) continue;
    const PSID user = processes[i].pUserSid;
    same = user != nullptr && ::IsValidSid(user) && ::EqualSid(user, const_cast<BYTE*>(sid.data()));
    break;
  }
  ::WTSFreeMemory(processes);
  return same;
}

// Only this user may open the mutex, elevated or not: the user's processes get what a claim needs
// (the system takes an elevated process's default for a mutex made without this, which one that is
// not elevated cannot open), and nobody else gets anything.
std::expected<HANDLE, Error> open_instance_mutex(const std::wstring& name,
                                                 const std::wstring& user_sid) {
  auto security = win32::security_descriptor(L"D:P(A;;GA;;;" + user_sid + L")");
  if (!security) return std::unexpected(security.error());
  // Not inheritable, so a program this one starts never holds it.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
  HANDLE mutex = ::CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  const DWORD error = ::GetLastError();
  // A mutex whose access list gives no more (made by an instance of a build before this one,
  // elevated) is still one to wait on: an instance that holds it is handed over to.
  if (mutex == nullptr && error == ERROR_ACCESS_DENIED) {
    mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  }
  if (mutex == nullptr) {
    return std::unexpected(Error{support::last_error_text(
        "cannot open the mutex " + support::utf8_from_wide(name, support::IllFormed::replace))});
  }
  return mutex;
}

// The instance's window procedure: a hand-over from a window of this user is decoded and passed
// on; the answer tells the later launch it may end. Anything else is left unanswered (0).
LRESULT CALLBACK hand_over_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, wparam, lparam);
  auto* platform =
      reinterpret_cast<SingleInstance::Platform*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  if (platform == nullptr || data == nullptr || data->dwData != kHandOverTag ||
      data->cbData > detail::kMaxHandOverBytes || (data->cbData > 0 && data->lpData == nullptr)) {
    return 0;
  }
  // Only a launch by the same user may hand over.
  if (!window_of_user(reinterpret_cast<HWND>(wparam), platform->user_sid)) return 0;
  auto launch =
      decode_later_launch(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  if (!launch) return 0;
  // A failing receiver must not end the process from this thread; the launch then hears no
  // confirmation and reports that the instance did not answer.
  try {
    if (platform->on_later_launch) platform->on_later_launch(std::move(*launch));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a hand-over from a later launch failed: %s\n", e.what());
    return 0;
  }
  return kAck;
}

bool register_window_class(const std::wstring& name, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = name.c_str();
  return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A message-only window of this process, named in a hand-over as its sender.
class SenderWindow {
 public:
  explicit SenderWindow(const std::wstring& class_name) {
    if (register_window_class(class_name, ::DefWindowProcW)) {
      window_ = ::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    }
  }
  ~SenderWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  SenderWindow(const SenderWindow&) = delete;
  SenderWindow& operator=(const SenderWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// Tries to hand `message` to the instance's window: true once it confirmed, false when no window
// answers yet or the instance went away mid-way (worth another try).
std::expected<bool, Error> try_hand_over(const std::wstring& class_name,
                                         const std::vector<BYTE>& sid, const std::string& message) {
  HWND instance = nullptr;
  bool foreign = false;
  // Arguments go only to a process of this user; a window of anyone else's is passed over.
  for (HWND found = nullptr;
       (found = ::FindWindowExW(HWND_MESSAGE, found, class_name.c_str(), nullptr)) != nullptr;) {
    if (window_of_user(found, sid)) {
      instance = found;
      break;
    }
    foreign = true;
  }
  if (instance == nullptr) {
    if (foreign) {
      return std::unexpected(
          Error{"the instance window " +
                support::utf8_from_wide(class_name, support::IllFormed::replace) +
                " is served by another user"});
    }
    return false;
  }
  // The instance brings its window to the front for this launch, which has the foreground (the
  // user just started it) and may hand that right on; Windows refuses it to the instance otherwise.
  DWORD instance_process = 0;
  ::GetWindowThreadProcessId(instance, &instance_process);
  ::AllowSetForegroundWindow(instance_process);
  SenderWindow sender(class_name + L"-launch");
  if (sender.get() == nullptr) {
    return std::unexpected(Error{support::last_error_text("cannot create a window")});
  }
  COPYDATASTRUCT data{};
  data.dwData = kHandOverTag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  DWORD_PTR answer = 0;
  const LRESULT sent = ::SendMessageTimeoutW(
      instance, WM_COPYDATA, reinterpret_cast<WPARAM>(sender.get()),
      reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs, &answer);
  return sent != 0 && static_cast<LRESULT>(answer) == kAck;
}

// A name for the session's namespace: the folder's text with its backslashes (which an object name
// may not hold) written as slashes.
std::wstring object_stem(const std::filesystem::path& folder) {
  std::wstring stem = folder.wstring();
  for (wchar_t& c : stem) {
    if (c == L'\\') c = L'/';
  }
  return stem;
}

}  // namespace

std::expected<std::filesystem::path, Error> SingleInstance::default_folder(
    std::string_view identifier) {
  const auto wide = support::wide_from_valid_utf8(identifier);
  if (identifier.empty() || identifier == "." || identifier == ".." || !wide ||
      identifier.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(
        Error{"the identifier `" + std::string(identifier) + "` cannot name the instance"});
  }
  return std::filesystem::path(*wide);
}

std::expected<InstanceClaim, Error> SingleInstance::claim(const Options& options,
                                                          const LaterLaunch& mine) {
  auto message = encode_later_launch(mine);
  if (!message) return std::unexpected(message.error());
  auto user = win32::own_user();
  if (!user) return std::unexpected(user.error());
  const std::wstring stem = object_stem(options.folder);
  if (stem.empty()) return std::unexpected(Error{"the instance has no name"});
  // The session's namespace, and the user in every name: another user's objects never collide.
  const std::wstring mutex_name = L"Local\\" + stem + L"-" + user->text + L"-instance";
  const std::wstring class_name = stem + L"-" + user->text + L"-hand-over";
  if (class_name.size() > 200) return std::unexpected(Error{"the instance's name is too long"});

  Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  const auto deadline = clock.steady_now() + options.patience;
  HANDLE mutex = nullptr;
  for (;;) {
    auto opened = open_instance_mutex(mutex_name, user->text);
    if (!opened) return std::unexpected(opened.error());
    mutex = *opened;
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    bool ours = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (ours) {
      std::lock_guard lock(held_mutex);
      // Taken again by a thread of this process that already holds it: not a new instance.
      if (!held_names.insert(mutex_name).second) {
        ::ReleaseMutex(mutex);
        ours = false;
      }
    }
    if (ours) break;
    ::CloseHandle(mutex);
    if (waited == WAIT_FAILED) {
      return std::unexpected(Error{support::last_error_text(
          "cannot lock the mutex " +
          support::utf8_from_wide(mutex_name, support::IllFormed::replace))});
    }
    auto handed = try_hand_over(class_name, user->sid, *message);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return InstanceClaim{};
    if (clock.steady_now() >= deadline) {
      return std::unexpected(
          Error{"another instance holds " +
                support::utf8_from_wide(mutex_name, support::IllFormed::replace) +
                " but does not answer"});
    }
    clock.sleep_for(options.retry_interval, std::stop_token{});
  }

  auto platform = std::make_unique<Platform>();
  platform->mutex = mutex;
  platform->mutex_name = mutex_name;
  platform->class_name = class_name;
  platform->user_sid = std::move(user->sid);
  return InstanceClaim{std::unique_ptr<SingleInstance>(
      new SingleInstance(mutex_name, class_name, std::move(platform)))};
}

SingleInstance::SingleInstance(std::filesystem::path lock_path, std::filesystem::path socket_path,
                               std::unique_ptr<Platform> platform)
    : lock_path_(std::move(lock_path)),
      socket_path_(std::move(socket_path)),
      platform_(std::move(platform)) {}

SingleInstance::~SingleInstance() {
  if (platform_->thread.joinable()) {
    // The window's thread ends its loop, destroys the window and ends.
    if (platform_->thread_id != 0) ::PostThreadMessageW(platform_->thread_id, WM_QUIT, 0, 0);
    platform_->thread.join();
  }
  if (platform_->ready != nullptr) ::CloseHandle(platform_->ready);
  // Released only by the thread that claimed it, through a handle that may change it; otherwise
  // the system releases it when that thread ends (a later claim then finds it abandoned, which
  // counts as free).
  ::ReleaseMutex(platform_->mutex);
  ::CloseHandle(platform_->mutex);
  std::lock_guard lock(held_mutex);
  held_names.erase(platform_->mutex_name);
}

void SingleInstance::serve(std::function<void(LaterLaunch)> on_later_launch) {
  if (platform_->thread.joinable()) return;
  platform_->on_later_launch = std::move(on_later_launch);
  platform_->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (platform_->ready == nullptr) return;
  Platform* platform = platform_.get();
  platform_->thread = std::jthread([platform] {
    const auto give_up = [platform](std::string_view what) {
      std::fprintf(stderr, "cannot serve later launches: %s\n",
                   support::last_error_text(what).c_str());
      ::SetEvent(platform->ready);
    };
    if (!register_window_class(platform->class_name, hand_over_window)) {
      give_up("the window class was refused");
      return;
    }
    ::SetLastError(0);
    HWND window = ::CreateWindowExW(0, platform->class_name.c_str(), L"", 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), platform);
    if (window == nullptr) {
      give_up("the window was refused");
      return;
    }
    // An instance started elevated hears a later launch that is not: the system drops messages
    // from a lower integrity level unless the window lets them through. The sender's user is
    // checked all the same.
    ::ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    // The window made this thread's message queue: the destructor can post to it from now on.
    platform->thread_id = ::GetCurrentThreadId();
    ::SetEvent(platform->ready);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
  });
  ::WaitForSingleObject(platform_->ready, INFINITE);
}

}  // namespace framework
