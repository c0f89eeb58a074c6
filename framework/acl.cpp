// The permission authority: grants matched by window label, page scope and command name.
#include "framework/acl.hpp"

#include <algorithm>
#include <utility>

namespace framework {
namespace {

bool covers_page(const PageScope& scope, const support::Url& page_url) {
  if (scope.local && Authority::is_local_page(page_url)) return true;
  // Origins compare as (scheme, host, port) tuples; the parser already drops a default port.
  return scope.remote_origin_of && scope.remote_origin_of->origin() == page_url.origin();
}

bool matches(const Grant& grant, std::string_view window_label, const support::Url& page_url,
             std::string_view command) {
  return grant.command == command &&
         std::ranges::find(grant.windows, window_label) != grant.windows.end() &&
         covers_page(grant.scope, page_url);
}

}  // namespace

Authority::Authority(std::vector<Grant> compiled) : grants_(std::move(compiled)) {}

Authority::Authority(Authority&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  grants_ = std::move(other.grants_);
}

Authority& Authority::operator=(Authority&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  grants_ = std::move(other.grants_);
  return *this;
}

std::expected<void, Error> Authority::add_capability(const Capability& capability) {
  if (capability.identifier.empty())
    return std::unexpected(Error{"a capability needs an identifier"});
  if (capability.windows.empty()) {
    return std::unexpected(
        Error{"capability `" + capability.identifier + "` applies to no window"});
  }
  if (!capability.scope.local && !capability.scope.remote_origin_of) {
    return std::unexpected(Error{"capability `" + capability.identifier + "` applies to no page"});
  }
  std::lock_guard lock(mutex_);
  if (std::ranges::any_of(grants_,
                          [&](const Grant& g) { return g.identifier == capability.identifier; })) {
    return std::unexpected(
        Error{"a capability with identifier `" + capability.identifier + "` already exists"});
  }
  auto add = [&](const std::vector<std::string>& commands, bool deny) {
    for (const auto& command : commands) {
      grants_.push_back(Grant{.identifier = capability.identifier,
                              .command = command,
                              .windows = capability.windows,
                              .scope = capability.scope,
                              .deny = deny});
    }
  };
  add(capability.allow, false);
  add(capability.deny, true);
  return {};
}

std::expected<std::vector<std::string>, Error> Authority::check(std::string_view window_label,
                                                                const support::Url& page_url,
                                                                std::string_view command) const {
  std::vector<std::string> admitted;
  bool denied = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& grant : grants_) {
      if (!matches(grant, window_label, page_url, command)) continue;
      if (grant.deny) {
        denied = true;
        break;
      }
      if (std::ranges::find(admitted, grant.identifier) == admitted.end()) {
        admitted.push_back(grant.identifier);
      }
    }
  }
  if (denied || admitted.empty()) {
    return std::unexpected(Error{"Command " + std::string(command) + " not allowed by ACL"});
  }
  return admitted;
}

bool Authority::is_local_page(const support::Url& page_url) {
  return page_url.scheme() == "app" && page_url.host() == std::string_view("localhost");
}

std::string_view Authority::local_origin() {
  return "app://localhost/";
}

std::size_t Authority::grant_count() const {
  std::lock_guard lock(mutex_);
  return grants_.size();
}

}  // namespace framework
