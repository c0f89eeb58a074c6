// The web app's address and the tests that decide whether a URL belongs to it.
//
// The web base URL is read from NEXT_PUBLIC_WEB_BASE_URL on every use (trimmed; unset or not valid
// UTF-8 falls back to the built-in address) and must be plain https without credentials.
#pragma once

#include <string_view>

#include "page_calls/result.hpp"
#include "support/url.hpp"

namespace page_calls {

inline constexpr std::string_view kWebBaseUrlVariable = "NEXT_PUBLIC_WEB_BASE_URL";
inline constexpr std::string_view kHttpsRequired =
    "Web URL requires HTTPS; localhost HTTP is development-only";

// Page paths joined onto the web base URL.
inline constexpr std::string_view kDashboardPath = "/dashboard";
inline constexpr std::string_view kStartPagePath = "/dashboard/chat";
inline constexpr std::string_view kHubPagePath = "/dashboard/hub-window";
inline constexpr std::string_view kPreviewPagePath = "/dashboard/preview-window";

// The web base URL joined with `path`, or the parser's or the HTTPS rule's error text.
CommandResult<support::Url> web_base_url(std::string_view path);

// "/dashboard" itself or anything below "/dashboard/"; byte-exact.
bool is_dashboard_path(std::string_view path);
// "/auth" itself or anything below "/auth/"; byte-exact.
bool is_sign_in_path(std::string_view path);

// No credentials in `url`, and the same (scheme, host, port) origin as `base`.
bool is_same_origin(const support::Url& url, const support::Url& base);
// Same scheme, host and effective port as the web app; credentials are not looked at.
bool is_web_app_url(const support::Url& url);
// On the web app's origin (credential-free) and on a sign-in path.
bool is_auth_page(const support::Url& url, const support::Url& base);

// Same scheme text, host text and effective port (explicit, else the scheme's default).
bool same_scheme_host_port(const support::Url& url, const support::Url& base);
// same_scheme_host_port, and no user name or password in `url`: the companion windows' test.
bool matches_web_origin(const support::Url& url, const support::Url& base);

}  // namespace page_calls
