// The navigation and external-link policy. URLs handed on are always the parsed serialisation,
// never the text a page supplied.
#include "shell/link_policy.hpp"

#include <string>

#include "companion/preview_window.hpp"
#include "page_calls/access.hpp"
#include "page_calls/browser_links.hpp"
#include "page_calls/web_url.hpp"
#include "page_calls/window_focus.hpp"
#include "shell/deep_links.hpp"
#include "support/unicode.hpp"

namespace shell {
namespace {

constexpr std::string_view kDeepLinkScheme = "brambleton";

}  // namespace

bool on_main_window_navigation(const framework::App& app, const support::Url& url) {
  if (url.scheme() == kDeepLinkScheme) {
    forward_deep_link(app, url.href());
    return false;
  }
  if (!page_calls::is_web_app_url(url)) {
    if (page_calls::is_web_scheme(url)) (void)app.opener().open_url(url);
    return false;
  }
  if (page_calls::is_sign_in_path(url.path())) {
    // The signed-in session's previewed file goes with it; no window is given the focus.
    companion::close_preview_window(app, false);
    return true;
  }
  if (page_calls::is_dashboard_path(url.path())) return true;
  // Another page of the web app: the window goes back to its start page instead, which this
  // handler then allows as a dashboard page.
  (void)page_calls::navigate_main_window_home(app);
  return false;
}

framework::NewWindowResponse on_main_window_new_window(const framework::App& app,
                                                       const support::Url& url) {
  return page_calls::open_external_if_web(app, url);
}

page_calls::CommandResult<> open_external_url(const framework::App& app,
                                              const framework::Window& window,
                                              std::string_view url) {
  auto allowed = window.label() == page_calls::kHubWindowLabel
                     ? page_calls::ensure_hub_access(window)
                     : page_calls::ensure_main_window_access(
                           window, page_calls::MainWindowAccess::allow_auth_pages);
  if (!allowed) return allowed;

  auto parsed = support::Url::parse(support::trim_white_space(url));
  if (!parsed) return std::unexpected(std::string(support::message(parsed.error())));
  if (!page_calls::is_web_scheme(*parsed))
    return std::unexpected(std::string(kOnlyWebLinksExternally));
  auto base = page_calls::web_base_url(page_calls::kDashboardPath);
  if (!base) return std::unexpected(base.error());
  if (!page_calls::is_same_origin(*parsed, *base))
    return std::unexpected(std::string(kOnlyAppLinksExternally));

  if (auto opened = app.opener().open_url(*parsed); !opened) {
    return std::unexpected(opened.error().message);
  }
  return {};
}

}  // namespace shell
