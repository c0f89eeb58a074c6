// The manifest request of an update operation and the re-verification of a remembered candidate.
#include "updater/manifest_request.hpp"

#include <algorithm>
#include <utility>

#include "support/time_math.hpp"

namespace updater {

// Fetches a fresh manifest and holds a remembered candidate against it. Preferences supply the
// channel, the request runner drives the fetch attempts, and verify_candidate puts a tighter
// deadline around the same request before comparing fingerprints. Neither function stores a
// result; both report failures as values for the calling flow.
std::expected<UpdateManifest, UpdateError> request_manifest(
    Service& service, const framework::App& app, const ManifestSource& source,
    const UpdateOperation& operation, bool cancellable, std::stop_token within) {
  auto preferences = current_preferences(service);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  // Every attempt of this run asks for the same channel, whatever happens to the preferences.
  const UpdateChannel channel = preferences->channel;
  // The run stops with the application or with the attempt it is nested in, whichever is first.
  std::stop_source stop;
  // Both callbacks capture `stop` by reference, so they are declared after it and destroyed first.
  // A token that has already stopped fires its callback right here, so the run starts out stopped;
  // the default, empty `within` never fires.
  std::stop_callback on_app_stop(app.stop_token(), [&] { stop.request_stop(); });
  std::stop_callback on_enclosing_end(within, [&] { stop.request_stop(); });
  // A null cancel pointer keeps the flag out of the run: run_install's first check passes false
  // and clears the flag only afterwards.
  return send_with_retry(RequestRun{.log = service.log(),
                                    .operation = operation,
                                    .phase = kPhaseMetadata,
                                    .cancel = cancellable ? &service.cancel() : nullptr,
                                    .policy = kMetadataRetryPolicy,
                                    .clock = app.clock(),
                                    .stop = stop.get_token()},
                         [&](const Attempt& attempt) {
                           return fetch_update_manifest(source, channel, attempt.abandon,
                                                        attempt.time_left());
                         });
}

std::expected<void, UpdateError> verify_candidate(Service& service, const framework::App& app,
                                                  const ManifestSource& source,
                                                  std::string_view fingerprint,
                                                  const UpdateOperation& operation,
                                                  bool cancellable, std::stop_token within) {
  // The earlier deadline wins: with 1200 seconds left the check gets 50, with 20 left it gets 20.
  // The id stays the caller's.
  const UpdateOperation bounded{
      operation.id,
      std::min(support::saturating_add(app.clock().steady_now(), kReverificationBudget),
               operation.deadline)};
  auto manifest = request_manifest(service, app, source, bounded, cancellable, std::move(within));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Read again because the channel may have changed during the request; the candidate is judged by
  // the channel in force now.
  auto preferences = current_preferences(service);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  return check_update_candidate(*manifest, preferences->channel, kInstalledTarget, fingerprint,
                                source.base_url);
}

}  // namespace updater
