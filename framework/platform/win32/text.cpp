// Error texts for the framework's Win32 code.
#include "framework/platform/win32/text.hpp"

#include "support/text_win32.hpp"

namespace framework::win32 {

// Turns Win32 error codes into UTF-8 text: last_error_text takes the calling thread's current code
// and hands it to error_text, which asks the system for the wording.
std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  // A code without a system text still yields a message, 12345 giving "error 12345".
  if (text.empty()) return "error " + std::to_string(error);
  return support::utf8_from_wide(text, support::IllFormed::replace);
}

std::string last_error_text(std::string_view what) {
  // Read before any string is built, since an allocation could overwrite the code.
  const DWORD error = ::GetLastError();
  return std::string(what) + ": " + error_text(error);
}

}  // namespace framework::win32
