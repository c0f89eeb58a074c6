// The update component's own: what a built check, and the updates it answers, work with, and the
// default installer start. Internal to framework/updater*.cpp and its tests.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/updater.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace framework::detail {

// Starts `program` detached (framework/detail/process.hpp) with no arguments.
std::expected<void, UpdateComponentError> start_installer(const std::filesystem::path& program);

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
  InstallerLauncher launcher = start_installer;
};

}  // namespace framework::detail
