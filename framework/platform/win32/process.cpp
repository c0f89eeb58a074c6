// The process on Windows: the wide command line split by the system's rules, the working folder
// and the module's path as UTF-8, detached starts by CreateProcessW without inherited handles, the
// restart, and the installer's start (checked and held, in its own folder, elevated through the
// shell when the system asks for it).
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "framework/detail/process.hpp"
#include "framework/detail/updater_settings.hpp"
#include "framework/platform/win32/command_line.hpp"
#include "framework/updater.hpp"
#include "support/files.hpp"
#include "support/text_win32.hpp"

namespace framework {
namespace win32 {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there they are doubled, and the quote
    // gets one of its own.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: trailing backslashes are doubled so that they do not escape it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring join_command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace win32

namespace {

std::error_code last_error_code() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

std::expected<std::vector<std::wstring>, std::error_code> wide_arguments(
    const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide;
  for (const auto& argument : arguments) {
    auto converted = support::wide_from_valid_utf8(argument);
    if (!converted) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    wide.push_back(std::move(*converted));
  }
  return wide;
}

// Starts `program` with the command line written from `arguments` (argv[0] first), in `folder`
// (none: ours): no handle of ours is inherited, no console is shared, and the process and thread
// handles are let go at once.
std::expected<void, std::error_code> create_process(const std::wstring& program,
                                                    const std::vector<std::wstring>& arguments,
                                                    const wchar_t* folder = nullptr) {
  std::wstring line = win32::join_command_line(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE | DETACHED_PROCESS,
                        nullptr, folder, &startup, &started)) {
    return std::unexpected(last_error_code());
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace

std::expected<void, std::error_code> start_detached(const std::string& program,
                                                    const std::vector<std::string>& arguments) {
  auto wide_program = support::wide_from_valid_utf8(program);
  if (!wide_program) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  auto wide = wide_arguments(arguments);
  if (!wide) return std::unexpected(wide.error());
  return create_process(*wide_program, *wide);
}

std::vector<std::string> own_command_line() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  // An argument that is not valid UTF-16 stays invalid as UTF-8, so it is skipped where the
  // arguments are read, as one that is not valid UTF-8 is on Linux.
  for (int i = 0; i < count; ++i) {
    args.push_back(support::utf8_from_wide(argv[i], support::IllFormed::keep));
  }
  ::LocalFree(argv);
  return args;
}

std::string own_working_directory() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring folder(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, folder.data());
  if (length == 0 || length >= needed) return {};
  folder.resize(length);
  return support::utf8_from_wide(folder, support::IllFormed::replace);
}

namespace {

std::expected<std::wstring, DWORD> module_file_name() {
  std::wstring path(MAX_PATH, L'\0');
  // The name is cut (and the error set) when the buffer is too small: grow it up to the longest
  // path the system allows.
  while (path.size() <= 32768) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(::GetLastError());
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return std::unexpected(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

std::expected<std::filesystem::path, Error> own_executable() {
  auto path = module_file_name();
  if (!path)
    return std::unexpected(
        Error{"cannot locate the program: " + support::windows_error_text(path.error())});
  return std::filesystem::path(*path);
}

void restart_self() {
  auto program = module_file_name();
  if (!program) {
    std::fprintf(stderr, "cannot restart: %s\n",
                 support::windows_error_text(program.error()).c_str());
    return;
  }
  // The command line as the system split it, argv[0] included, written again for the new process.
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  if (argv != nullptr) {
    for (int i = 0; i < count; ++i) arguments.emplace_back(argv[i]);
    ::LocalFree(argv);
  }
  if (arguments.empty()) arguments.push_back(*program);
  if (auto started = create_process(*program, arguments); !started) {
    std::fprintf(stderr, "cannot restart: %s\n",
                 support::windows_error_text(static_cast<DWORD>(started.error().value())).c_str());
  }
}

namespace detail {
namespace {

// The system's "the requested operation requires elevation" (740), which this toolchain's headers
// do not name.
constexpr DWORD kElevationRequired = 740;

UpdateComponentError installer_failure(const std::string& text) {
  return UpdateComponentError{UpdateComponentError::Kind::other, std::nullopt,
                              "failed to start installer: " + text};
}

// The shell's "runas" verb: the system asks the user to let the installer run elevated.
std::expected<void, UpdateComponentError> start_elevated(const std::wstring& program,
                                                         const std::vector<std::wstring>& arguments,
                                                         const std::wstring& folder) {
  const std::wstring parameters = win32::join_command_line(arguments);
  // The shell may hand the request to COM objects of its own.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL started = ::ShellExecuteExW(&info);
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!started) return std::unexpected(installer_failure(support::windows_error_text(error)));
  if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace

std::optional<std::string_view> installer_settings_key() {
  return "windows";
}

std::expected<void, UpdateComponentError> start_installer(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const InstallerCheck& check) {
  auto words = wide_arguments(arguments);
  if (!words) return std::unexpected(installer_failure("an argument is not valid UTF-8 text"));
  // Windows runs a program by its extension: the package is copied beside itself, in the
  // package's private folder, under an `.exe` name (a copy left by an earlier attempt goes
  // first).
  std::filesystem::path installer = program;
  installer += L".exe";
  (void)support::remove_file(installer);
  if (!::CopyFileW(program.c_str(), installer.c_str(), TRUE)) {
    return std::unexpected(installer_failure(support::last_error_text("cannot copy the package")));
  }
  // The copy is what runs, so the copy is checked, and nobody may write, rename or remove it from
  // before the check until it has started: it is held open sharing reading alone, which the
  // system's own opening to run it needs.
  HANDLE held = ::CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    return std::unexpected(
        installer_failure(support::last_error_text("cannot hold the installer")));
  }
  const std::unique_ptr<void, decltype(&::CloseHandle)> release(held, &::CloseHandle);
  if (check)
    if (auto passed = check(installer); !passed) return std::unexpected(passed.error());
  // Its own folder as its working folder, not the program's (often the folder the installer is
  // to replace).
  const std::wstring folder = installer.parent_path().wstring();
  std::vector<std::wstring> argv = {installer.wstring()};
  argv.insert(argv.end(), words->begin(), words->end());
  auto started = create_process(installer.wstring(), argv, folder.c_str());
  if (started) return {};
  if (static_cast<DWORD>(started.error().value()) == kElevationRequired) {
    return start_elevated(installer.wstring(), *words, folder);
  }
  return std::unexpected(
      installer_failure(support::windows_error_text(static_cast<DWORD>(started.error().value()))));
}

}  // namespace detail
}  // namespace framework
