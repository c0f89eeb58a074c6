// The pieces of the update check (run_check, updater/flows.hpp) that other operations and tests
// use on their own: the settings every HTTP client of the update component gets, one check of the
// component, and the decision on the automatic download.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "framework/updater.hpp"
#include "support/http_client.hpp"
#include "updater/network.hpp"
#include "updater/preferences.hpp"
#include "updater/service.hpp"
#include "updater/update_error.hpp"

namespace updater {

inline constexpr std::string_view kUpdateClientBuildFailed = "UPDATE_CLIENT_BUILD_FAILED";
// The whole request of the component's check (never of a package download).
inline constexpr std::chrono::seconds kComponentCheckTimeout{15};
// The longest wait for the next data of any response the component reads.
inline constexpr std::chrono::seconds kUpdateReadTimeout{60};

// HTTPS only and the 60-second read time-out; the component's clients follow no redirect and
// never repeat a request on their own.
support::http::Settings configure_update_client(support::http::Settings settings);

// One check of the component as the request of `attempt`, which bounds and abandons it: its
// offer, none, or its failure as the service's error.
std::expected<std::optional<framework::Update>, UpdateError> check_with_updater_plugin(
    const framework::Updater& component, const Attempt& attempt);

// Whether a check that ends in `snapshot` starts the download: the status exactly "available",
// automatic downloads on, and no snooze of `fingerprint` that lasts beyond `now` (Unix seconds).
bool should_download_automatically(const UpdateState& snapshot, const Preferences& preferences,
                                   std::string_view fingerprint, std::uint64_t now);

}  // namespace updater
