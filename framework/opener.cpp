// The opener component: hands a URL to the backend, whose default is the platform's own handler
// (framework/platform/*/opener.cpp).
#include "framework/opener.hpp"

#include <algorithm>
#include <utility>

#include "framework/detail/core.hpp"

namespace framework {

Opener::Opener(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

std::expected<void, Error> Opener::open_url(const support::Url& url) const {
  const auto& components = core_->registrations().components;
  if (std::ranges::find(components, "opener") == components.end()) {
    return std::unexpected(Error{"the opener component is not registered"});
  }
  auto backend = core_->backend();
  return core_->call_on_main([&] { return backend->open_url(url); });
}

}  // namespace framework
