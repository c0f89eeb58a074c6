// The driver's standard input and stack on Windows. A pipe cannot be waited on with a time-out,
// so a thread of its own reads standard input and hands the bytes over.

// windows.h first: the headers after it need it.
// clang-format off
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/text_win32.hpp"
#include "tools/driver/system.hpp"

namespace driver {
namespace {

class InputReader {
 public:
  InputReader() {
    // Blocked in a read when the process ends; nothing to join.
    std::thread([this] { run(); }).detach();
  }

  Input take(std::string& buffer, int timeout_ms) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !pending_.empty() || ended_; };
    if (timeout_ms < 0) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
      return Input::idle;
    }
    if (pending_.empty()) return Input::end;
    buffer += pending_;
    pending_.clear();
    return Input::bytes;
  }

 private:
  void run() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char chunk[65536];
    for (;;) {
      DWORD got = 0;
      const bool read = ReadFile(input, chunk, sizeof chunk, &got, nullptr);
      std::lock_guard lock(mutex_);
      if (!read || got == 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      pending_.append(chunk, got);
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;  // guarded by mutex_
  bool ended_ = false;   // guarded by mutex_
};

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(support::utf8_from_wide(wide[i], support::IllFormed::keep));
  LocalFree(wide);
  return arguments;
}

void prepare_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Input read_input(std::string& buffer, int timeout_ms) {
  // Never destroyed: its thread may still be blocked in a read when the process ends.
  static InputReader& reader = *new InputReader;
  return reader.take(buffer, timeout_ms);
}

// A Windows thread's stack is fixed when it starts (1 MiB for the main thread unless the program
// is linked otherwise): the context is always built on a thread with the room it needs.
bool main_stack_holds(std::size_t) {
  return false;
}

}  // namespace driver
