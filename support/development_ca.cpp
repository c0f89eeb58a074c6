// Reads the development builds' extra CA variable; compiled to nothing else in other builds.
#include "support/development_ca.hpp"

#include "support/environment.hpp"

namespace support {

std::optional<std::filesystem::path> extra_ca_from_environment() {
#if defined(BRAMBLETON_DEV_EXTRA_CA)
  auto value = get_env(kExtraCaVariable);
  if (value && !value->empty()) return std::filesystem::path(*value);
#endif
  return std::nullopt;
}

}  // namespace support
