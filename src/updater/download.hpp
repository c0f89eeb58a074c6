// The download of the remembered candidate's installer package: through the update component into
// its verified private file, under the request runner ("package" records, two attempts within a
// budget of 1200 seconds), re-verifying the candidate against a fresh manifest before each
// attempt, every 60 seconds during the transfer and once more after it.
//
//   if (auto done = run_download(service, app, candidate_id, /*automatic=*/false); !done)
//     report_flow_failure(service, app, done.error());
//
// The page sees "downloading" (a new `operationId`, no bytes yet), progress at most every 200 ms,
// "verifying" once the body is complete, then "ready" with the package held by the candidate. A
// cancel at any point leads back to "available"; every other failure is the caller's to publish.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/updater.hpp"
#include "updater/flows.hpp"
#include "updater/network.hpp"
#include "updater/service.hpp"

namespace updater {

inline constexpr std::string_view kUpdatePackageTooLarge = "UPDATE_PACKAGE_TOO_LARGE";
// The largest package accepted, inclusive.
inline constexpr std::uint64_t kMaxPackageBytes = 536870912;
// The least time between two progress announcements.
inline constexpr std::chrono::milliseconds kProgressInterval{200};
// A transfer's tick: the first at once, then this often while the transfer runs.
inline constexpr std::chrono::milliseconds kDownloadTick{100};
// A tick re-verifies the candidate once this long has passed since the last verification.
inline constexpr std::chrono::seconds kDownloadReverificationInterval{60};

struct DownloadLimits {
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// run_download (updater/flows.hpp) within other limits. Success also when cancelled, or when the
// application is stopping; otherwise the failure.
FlowResult run_download(Service& service, const framework::App& app, std::string_view candidate_id,
                        bool automatic, const DownloadLimits& limits);

// One attempt: re-verify, announce a fresh "downloading", then transfer while re-verifying at the
// first 100 ms tick 60 seconds after the last verification (the transfer held meanwhile, also when
// it has stalled) and refusing a package over the cap before its frame is kept; once more
// re-verified at the end. A verified package or the attempt's error.
std::expected<framework::DownloadedPackage, UpdateError> download_update_package(
    Service& service, const framework::App& app, const ManifestSource& source,
    const framework::Update& update, std::string_view fingerprint, const UpdateOperation& operation,
    const Attempt& attempt, const DownloadLimits& limits = {});

}  // namespace updater
