// The development builds' extra certificate authority: one more CA file, named by an environment
// variable, that the webview and the HTTP client trust for a local server. Release builds (without
// BRAMBLETON_DEV_EXTRA_CA) never read the variable.
#pragma once

#include <filesystem>
#include <optional>

namespace support {

// The variable that names the extra CA file in development builds.
inline constexpr const char* kExtraCaVariable = "BRAMBLETON_DEV_CA_FILE";

// The CA file named by kExtraCaVariable; always empty in builds without the development option.
std::optional<std::filesystem::path> extra_ca_from_environment();

}  // namespace support
