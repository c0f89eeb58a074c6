// Reads the development builds' variables; other builds never look at them.
#include "support/development_ca.hpp"

#include "support/environment.hpp"
#include "support/paths.hpp"

namespace support {

std::optional<std::string> development_setting(std::string_view variable) {
  if constexpr (is_development_build()) {
    auto value = get_env(variable);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> extra_ca_from_environment() {
  if (auto value = development_setting(kExtraCaVariable)) return path_from_utf8(*value);
  return std::nullopt;
}

}  // namespace support
