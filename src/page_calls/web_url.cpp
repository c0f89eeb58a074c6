// The web base URL and the origin and path tests built on it.
#include "page_calls/web_url.hpp"

#include <optional>
#include <string>

#include "build_settings.hpp"
#include "support/environment.hpp"
#include "support/unicode.hpp"

namespace page_calls {
namespace {

// Works out the web app's address and tests whether other URLs belong to it. The address is read
// and validated afresh on each call to web_base_url, so a bad setting shows up as an error from
// that call. Origin tests compare parsed parts of the URLs, never raw prefixes, and path tests are
// kept separate so that callers can combine the two.
std::string candidate_base() {
  auto value = support::get_env(kWebBaseUrlVariable);
  // Only an unset or undecodable value falls back; one that is set but blank is trimmed and goes
  // to the parser as it is.
  if (!value || !support::is_valid_utf8(*value)) return std::string(build_settings::kWebOrigin);
  return std::string(support::trim_white_space(*value));
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The explicit port, else the scheme's default; two URLs with neither compare equal.
std::optional<std::uint16_t> effective_port(const support::Url& url) {
  if (auto port = url.port()) return port;
  return default_port(url.scheme());
}

bool has_credentials(const support::Url& url) {
  return !url.username().empty() || !url.password().empty();
}

bool has_path_class(std::string_view path, std::string_view root) {
  // The character after the root must be a slash: /dashboard/chat passes, while /dashboards does
  // not. The size test comes first so that the index stays in range.
  return path == root ||
         (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

}  // namespace

CommandResult<support::Url> web_base_url(std::string_view path) {
  auto base = support::Url::parse(candidate_base());
  if (!base) return std::unexpected(std::string(support::message(base.error())));
  // Checked on the base before joining. The page paths start with a slash, so the join replaces a
  // path in the base instead of extending it.
  if (has_credentials(*base) || base->scheme() != "https") {
    return std::unexpected(std::string(kHttpsRequired));
  }
  auto joined = base->join(path);
  if (!joined) return std::unexpected(std::string(support::message(joined.error())));
  return std::move(*joined);
}

bool is_dashboard_path(std::string_view path) {
  return has_path_class(path, "/dashboard");
}

bool is_sign_in_path(std::string_view path) {
  return has_path_class(path, "/auth");
}

bool is_same_origin(const support::Url& url, const support::Url& base) {
  return !has_credentials(url) && url.origin() == base.origin();
}

bool same_scheme_host_port(const support::Url& url, const support::Url& base) {
  return url.scheme() == base.scheme() && url.host() == base.host() &&
         effective_port(url) == effective_port(base);
}

bool is_web_app_url(const support::Url& url) {
  auto base = web_base_url(kDashboardPath);
  // A base that cannot be built makes the answer false; its error text is dropped.
  return base && same_scheme_host_port(url, *base);
}

bool is_auth_page(const support::Url& url, const support::Url& base) {
  return is_same_origin(url, base) && is_sign_in_path(url.path());
}

bool matches_web_origin(const support::Url& url, const support::Url& base) {
  return same_scheme_host_port(url, base) && !has_credentials(url);
}

}  // namespace page_calls
