// Caller checks of the main, hub and preview windows, all built on the web base URL.
#include "page_calls/access.hpp"

#include <string>

#include "page_calls/web_url.hpp"

namespace page_calls {
namespace {

// Decides from a window's label and the URL it currently shows whether it may use a command. Each
// check fetches the page URL and the web base URL, passes on the error text of whichever fails
// first, and then requires label, origin and path to fit together. A mismatch in one of them gives
// the check's own denial text, without saying which part failed.
CommandResult<support::Url> page_url(const framework::Window& window) {
  auto url = window.url();
  if (!url) return std::unexpected(url.error().message);
  return std::move(*url);
}

}  // namespace

CommandResult<> ensure_main_window_access(const framework::Window& window,
                                          MainWindowAccess access) {
  auto page = page_url(window);
  if (!page) return std::unexpected(page.error());
  auto base = web_base_url(kDashboardPath);
  if (!base) return std::unexpected(base.error());

  const auto path = page->path();
  // For example, /dashboard/chat passes in both modes, while /auth/login passes only with
  // allow_auth_pages.
  const bool page_allowed = is_dashboard_path(path) ||
                            (access == MainWindowAccess::allow_auth_pages && is_sign_in_path(path));
  if (window.label() == kMainWindowLabel && is_same_origin(*page, *base) && page_allowed) {
    return {};
  }
  return std::unexpected(std::string(kDesktopAccessDenied));
}

CommandResult<> ensure_hub_access(const framework::Window& window) {
  auto page = page_url(window);
  if (!page) return std::unexpected(page.error());
  auto base = web_base_url(kHubPagePath);
  if (!base) return std::unexpected(base.error());

  const auto path = page->path();
  // The label picks the path rule: /dashboard/hub-window/x is refused in the hub window but
  // accepted in the main one, where everything below /dashboard/ counts.
  const bool page_allowed = (window.label() == kHubWindowLabel && path == kHubPagePath) ||
                            (window.label() == kMainWindowLabel && is_dashboard_path(path));
  if (matches_web_origin(*page, *base) && page_allowed) return {};
  return std::unexpected(std::string(kHubAccessDenied));
}

CommandResult<> ensure_preview_access(const framework::Window& window) {
  // The base comes first here: with both failing, the preview check answers the base's text.
  auto base = web_base_url(kPreviewPagePath);
  if (!base) return std::unexpected(base.error());
  auto page = page_url(window);
  if (!page) return std::unexpected(page.error());

  // The path is compared whole, so a page below the preview path is refused too.
  if (window.label() == kPreviewWindowLabel && matches_web_origin(*page, *base) &&
      page->path() == kPreviewPagePath) {
    return {};
  }
  return std::unexpected(std::string(kPreviewAccessDenied));
}

}  // namespace page_calls
