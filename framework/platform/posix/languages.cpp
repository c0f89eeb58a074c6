// The user's preferred interface languages on Linux: the locale environment.
#include <string>
#include <string_view>
#include <vector>

#include "framework/detail/backend.hpp"
#include "framework/detail/process.hpp"
#include "support/environment.hpp"

namespace framework::detail {

std::vector<std::string> Backend::preferred_languages() {
  return preferred_languages_from([](std::string_view name) { return support::get_env(name); });
}

}  // namespace framework::detail
