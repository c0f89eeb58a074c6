// The update component's own: what a built check, and the updates it answers, work with, and the
// default installer start. Internal to framework/updater*.cpp and its tests.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/updater.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace framework::detail {

// A check the file to be started must pass (the package's signature), given that file.
using InstallerCheck =
    std::function<std::expected<void, UpdateComponentError>(const std::filesystem::path& file)>;

// Starts `program` detached (framework/detail/process.hpp) with `arguments` after its path, once
// `check` has passed on the very file started (its error is the answer otherwise). On Windows the
// program is first copied beside itself under an `.exe` name, and the copy is checked and started,
// held against writes and deletion from before the check until it has started, in its own folder
// as the working folder, elevated when the system says the installer needs it. One implementation
// per platform.
std::expected<void, UpdateComponentError> start_installer(
    const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
    const InstallerCheck& check = {});

// The installer's arguments for the install mode that the update component's settings name for
// a platform (`platform_key` "windows": {"installMode": "passive", "installModeArgs":
// ["/passive"]}): the words of `installModeArgs`, none when no mode is set; a mode, or words, of
// the wrong type are refused.
std::expected<std::vector<std::string>, std::string> configured_installer_arguments(
    const nlohmann::ordered_json& plugins, std::string_view platform_key);

// This platform's key among those settings ("windows"), or none where the installer takes no
// install mode (Linux: the package is started without arguments). One per platform.
std::optional<std::string_view> installer_settings_key();

// Everything a built check, and the updates it answers, work with.
struct UpdaterSettings {
  bool registered = false;
  support::Version current_version;
  std::function<void()> request_exit;
  std::string public_key;
  std::string target;
  std::optional<support::Url> endpoint;
  std::optional<std::chrono::milliseconds> timeout;
  std::vector<std::pair<std::string, std::string>> headers;
  UpdateClientHook configure_client;
  InstallerLauncher launcher;  // none: start_installer with `installer_arguments`
  std::expected<std::vector<std::string>, std::string> installer_arguments;
};

}  // namespace framework::detail
