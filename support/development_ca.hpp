// Settings only development builds read from the environment: one extra certificate authority that
// the webview and the HTTP client trust for a local server, and the update server with its signing
// key. Release builds (without BRAMBLETON_DEVELOPMENT_BUILD) never read these variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The variable that names the extra CA file in development builds.
inline constexpr const char* kExtraCaVariable = "BRAMBLETON_DEV_CA_FILE";
// The update base URL (an HTTPS origin) that replaces the build's own in development builds.
inline constexpr const char* kUpdateBaseUrlVariable = "BRAMBLETON_DEV_UPDATE_BASE_URL";
// The Base64 text of a whole minisign public key file that replaces the build's own.
inline constexpr const char* kUpdatePublicKeyVariable = "BRAMBLETON_DEV_UPDATE_PUBKEY";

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
