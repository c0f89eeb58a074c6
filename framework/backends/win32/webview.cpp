// The web view's slot in each window. This build has no web view: the client area shows one line
// of native text saying so, a navigation only moves the address the window answers for its
// document (after the navigation handler has allowed it), events for pages have no page to reach,
// and no page call can come. A web view backend takes this file's place (docs/windows.md).
#include "framework/backends/win32/backend.hpp"

namespace framework::win32 {
namespace {

constexpr wchar_t kNotice[] = L"This build shows no web pages.";

}  // namespace

void Win32Backend::make_slot(WindowRecord& record) {
  record.notice = ::CreateWindowExW(
      0, L"STATIC", kNotice, WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0,
      0, 0, record.window, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  fit_slot(record, true);
}

void Win32Backend::fit_slot(WindowRecord& record, bool scale_changed) {
  if (record.notice == nullptr) return;
  if (scale_changed || record.font == nullptr) {
    if (HFONT font = message_font(record.dpi)) {
      ::SendMessageW(record.notice, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      if (record.font != nullptr) ::DeleteObject(record.font);
      record.font = font;
    }
  }
  RECT client{};
  ::GetClientRect(record.window, &client);
  ::MoveWindow(record.notice, 0, 0, client.right, client.bottom, TRUE);
}

std::expected<support::Url, Error> Win32Backend::url(std::string_view label) {
  return with_window(label, [](WindowRecord& record) { return record.url; });
}

std::expected<void, Error> Win32Backend::navigate(std::string_view label, const support::Url& url) {
  if (find(label) == nullptr) return std::unexpected(detail::window_not_found());
  // The program's own navigations ask the handler too; a cancelled one is not a failure.
  auto core = this->core();
  if (core && !core->allow_navigation(label, url)) return {};
  WindowRecord* record = find(label);  // the handler may have destroyed the window
  if (record == nullptr) return {};
  record->url = url;
  if (core) core->document_replaced(label);
  return {};
}

void Win32Backend::deliver_event(std::string_view /*label*/, const detail::PageEvent& /*event*/) {}

}  // namespace framework::win32
