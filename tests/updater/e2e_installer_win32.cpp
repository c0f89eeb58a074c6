// The installer of the update end-to-end tests in the Windows build (tests/fixtures/update_rig.mjs
// publishes it as the package): started by the program from the verified package, it writes
// "token=<BRAMBLETON_E2E_TOKEN>" and an "arg=<argument>" line per argument to the file
// BRAMBLETON_E2E_MARKER names, whole or not at all, as the POSIX rig's shell script does.

// windows.h first: the headers after it need it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "support/text_win32.hpp"

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

}  // namespace

int main() {
  const std::wstring marker = variable(L"BRAMBLETON_E2E_MARKER");
  if (marker.empty()) return 1;
  std::string text =
      "token=" +
      support::utf8_from_wide(variable(L"BRAMBLETON_E2E_TOKEN"), support::IllFormed::keep) + "\n";
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 1;
  for (int i = 1; i < count; ++i)
    text += "arg=" + support::utf8_from_wide(arguments[i], support::IllFormed::keep) + "\n";
  LocalFree(arguments);

  const std::wstring partial = marker + L".tmp";
  const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool complete =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  CloseHandle(file);
  if (!complete || !MoveFileExW(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 1;
  }
  return 0;
}
