// Settings only development builds read from the environment, and the one of them the layers above
// share: an extra certificate authority that the webview and the HTTP clients trust for a local
// server. Release builds (without BRAMBLETON_DEVELOPMENT_BUILD) never read these variables; each
// layer names its own (the update service's server and key are the updater's).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The variable that names the extra CA file in development builds.
inline constexpr const char* kExtraCaVariable = "BRAMBLETON_DEV_CA_FILE";

// True in development builds.
constexpr bool is_development_build() {
#if defined(BRAMBLETON_DEVELOPMENT_BUILD)
  return true;
#else
  return false;
#endif
}

// The variable's value when this is a development build and the value is not empty.
std::optional<std::string> development_setting(std::string_view variable);

// The CA file named by kExtraCaVariable; always empty in builds without the development option.
std::optional<std::filesystem::path> extra_ca_from_environment();

}  // namespace support
