// The components' page scripts (framework/*_page.js, embedded at configure time) and which of them
// a window's top-level documents get.
#include <algorithm>

#include "framework/detail/backend.hpp"
#include "framework/detail/core.hpp"
#include "page_scripts_embedded.hpp"

namespace framework::detail {

std::vector<std::string_view> component_page_scripts(const Core& core) {
  const auto& registrations = core.registrations();
  const auto registered = [&](std::string_view component) {
    return std::ranges::find(registrations.components, component) != registrations.components.end();
  };
  std::vector<std::string_view> scripts;
  if (registered("opener") && registrations.opener_intercepts_links) {
    scripts.push_back(kOpenerPageScript);
  }
  if (registered("dialog")) scripts.push_back(kDialogPageScript);
  return scripts;
}

}  // namespace framework::detail
