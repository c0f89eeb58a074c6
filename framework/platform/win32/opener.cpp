// The desktop's default handler on Windows: the shell's "open" verb for the URL's serialisation,
// which starts the user's handler for its scheme (the default browser for http and https) without
// naming a program and without waiting for it.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include "framework/detail/backend.hpp"
#include "support/text_win32.hpp"

namespace framework::detail {

std::expected<void, Error> open_with_default_handler(const support::Url& url) {
  auto target = support::wide_from_valid_utf8(url.href());
  if (!target) return std::unexpected(Error{"cannot start the desktop opener: not a text URL"});
  // The shell may hand the request to COM objects of its own.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Answers once the handler is started; no dialog of the shell's own on a failure.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target->c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ::ShellExecuteExW(&info);
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) {
    return std::unexpected(
        Error{"cannot start the desktop opener: " + support::windows_error_text(error)});
  }
  return {};
}

}  // namespace framework::detail
