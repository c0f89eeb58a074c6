// The channel manifest as an update operation asks for it: through the request runner, for the
// channel of the current preferences, and, for a remembered candidate, held against a fresh
// manifest to make sure the server still offers exactly that candidate.
//
//   auto manifest = request_manifest(service, app, source, check, /*cancellable=*/false);
//   auto still = verify_candidate(service, app, source, candidate.fingerprint, install, true);
//
// Nothing is kept between runs: each reads the preferences and fetches a fresh manifest, with
// up to three attempts of 15 seconds ("metadata" records in the diagnostic log).
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string_view>

#include "framework/app.hpp"
#include "updater/network.hpp"
#include "updater/service.hpp"

namespace updater {

// A re-verification gets at most this long, and never beyond its caller's deadline.
inline constexpr std::chrono::seconds kReverificationBudget{50};

// The manifest of the current preferences' channel, valid for it and with an active
// distribution, or the runner's error. With `cancellable` the service's cancel flag ends the run
// ("UPDATE_CANCELLED"); the application's shutdown always does, and so does `within`, the end of
// an enclosing attempt (both without a closing record).
std::expected<UpdateManifest, UpdateError> request_manifest(
    Service& service, const framework::App& app, const ManifestSource& source,
    const UpdateOperation& operation, bool cancellable, std::stop_token within = {});

// Success while the server offers, for the channel of the current preferences and the installed
// target, the candidate with `fingerprint`; "UPDATE_CANDIDATE_EXPIRED" when it offers something
// else, the distribution control's code, or the request's error. Runs under `operation`'s id
// with the deadline min(now + 50 s, its deadline).
std::expected<void, UpdateError> verify_candidate(Service& service, const framework::App& app,
                                                  const ManifestSource& source,
                                                  std::string_view fingerprint,
                                                  const UpdateOperation& operation,
                                                  bool cancellable, std::stop_token within = {});

// The re-verification as a download runs it before and during its transfer: verify_candidate.
inline std::expected<void, UpdateError> fetch_update_metadata(
    Service& service, const framework::App& app, const ManifestSource& source,
    std::string_view fingerprint, const UpdateOperation& operation, bool cancellable,
    std::stop_token within = {}) {
  return verify_candidate(service, app, source, fingerprint, operation, cancellable,
                          std::move(within));
}

}  // namespace updater
