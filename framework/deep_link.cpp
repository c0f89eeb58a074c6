// The deep-link component: the configured schemes, the URLs of this launch and the URL event. The
// registration for the user is the platform's (framework/platform/*/scheme_registration.cpp).
#include "framework/deep_link.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

#include "framework/detail/backend.hpp"
#include "support/unicode.hpp"

namespace framework {

// --- The component ---------------------------------------------------------------------------

std::vector<std::string> DeepLink::configured_schemes(const nlohmann::ordered_json& plugins) {
  // A missing level or one of the wrong type yields an empty list, not an error, and entries that
  // are not strings are skipped: `["app", 3]` gives just `app`.
  std::vector<std::string> schemes;
  const auto plugin = plugins.find("deep-link");
  if (plugin == plugins.end() || !plugin->is_object()) return schemes;
  const auto desktop = plugin->find("desktop");
  if (desktop == plugin->end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

DeepLink::DeepLink(std::vector<std::string> schemes, std::string identifier,
                   std::string product_name, std::shared_ptr<detail::Backend> backend)
    : schemes_(std::move(schemes)),
      identifier_(std::move(identifier)),
      product_name_(std::move(product_name)),
      backend_(std::move(backend)) {}

std::expected<void, Error> DeepLink::register_schemes() const {
  return backend_->register_url_schemes(detail::SchemeRegistration{
      .schemes = schemes_, .identifier = identifier_, .product_name = product_name_});
}

// Returns a copy made under the lock. It holds no list until handle_cli has accepted a URL.
std::expected<std::optional<std::vector<support::Url>>, Error> DeepLink::current_urls() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLink::handle_cli(std::span<const std::string> args) {
  if (args.size() != 2) return;
  const std::string& arg = args[1];
  // The text is checked before parsing, since it ends up in a JSON payload and dump() throws on
  // invalid UTF-8.
  if (!support::is_valid_utf8(arg)) return;
  auto url = support::Url::parse(arg);
  // The scheme has to equal a configured one character for character.
  if (!url || std::ranges::find(schemes_, url->scheme()) == schemes_.end()) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // The new URL replaces the earlier list; URLs do not accumulate over launches.
    current_ = std::vector<support::Url>{*url};
    listeners = listeners_;
  }
  const std::string payload = nlohmann::json::array({url->href()}).dump();
  // A listener that throws a standard exception is reported and the next one still runs. The loop
  // uses the copy, so a listener added meanwhile waits for the next URL.
  for (const auto& listener : listeners) {
    try {
      listener(payload);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a deep-link listener failed: %s\n", e.what());
    }
  }
}

// A URL recorded earlier is not replayed, so a late listener has to read it with current_urls().
void DeepLink::on_open_urls(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

namespace detail {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool is_url_scheme(std::string_view scheme) {
  // Explicit ranges keep the test independent of the C locale. `x-app+1` passes, while `1app`
  // fails on its first character and an empty string is refused before front() is read.
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !alpha(scheme.front())) return false;
  return std::ranges::all_of(scheme, [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace detail
}  // namespace framework
