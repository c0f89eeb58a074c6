// Names, records and helper processes for the Windows platform tests.
#include "tests/windows/platform/wine_helpers.hpp"

#include <thread>

#include "framework/detail/process.hpp"
#include "framework/platform/win32/command_line.hpp"

namespace platform_testing {

// The process id separates runs and the counter separates calls within one: a stem `t` in process
// 1234 gives t-1234-1, then t-1234-2. The increment is atomic, so threads get different numbers
// too.
std::wstring unique_name(std::wstring_view stem) {
  static LONG counter = 0;
  return std::wstring(stem) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(::InterlockedIncrement(&counter));
}

std::filesystem::path helper_program() {
  return framework::own_executable().value().parent_path() / PLATFORM_HELPER;
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    // The file is looked for before the time is, so one that is already there counts even with a
    // limit of zero.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> split_records(const std::string& bytes) {
  std::vector<std::string> records;
  std::size_t start = 0;
  // Only texts ended by a NUL are taken: the bytes a, NUL, NUL, b give "a" and "", and the unended
  // b is dropped.
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    records.push_back(bytes.substr(start, end - start));
  }
  return records;
}

Process::Process(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                 const std::map<std::wstring, std::wstring>& environment) {
  // CreateProcessW may write into its command line, so this has to be a modifiable string of our
  // own.
  std::wstring line = framework::win32::join_command_line(arguments);
  std::wstring block;
  if (!environment.empty()) {
    // This process's variables, then the added ones (later entries of a name win).
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // The search starts at 1 because Windows keeps entries such as =C:=C:\dir, whose names begin
      // with '='.
      const auto equals = text.find(L'=', 1);
      if (environment.contains(std::wstring(text.substr(0, equals)))) continue;
      block += text;
      block += L'\0';
    }
    ::FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : environment) {
      block += name + L"=" + value;
      block += L'\0';
    }
    // An empty entry ends the block, hence this NUL after the last variable's own. With no added
    // variables the block stays empty and the child inherits the environment.
    block += L'\0';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(), nullptr,
                       &startup, &info)) {
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
}

Process::~Process() {
  if (process_ == nullptr) return;
  // A wait of zero only asks whether the helper still runs; if so it is ended here, so that it
  // does not outlive the test.
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 99);
  ::CloseHandle(process_);
}

std::optional<DWORD> Process::wait(std::chrono::milliseconds limit) {
  if (process_ == nullptr) return std::nullopt;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return code;
}

}  // namespace platform_testing
