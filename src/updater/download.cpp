// The package download: the candidate and snooze steps, the runner around the attempts, and one
// attempt's transfer with its size cap, progress throttle and periodic re-verification.
#include "updater/download.hpp"

#include <optional>
#include <utility>

#include "support/time_math.hpp"
#include "updater/manifest_request.hpp"

namespace updater {
namespace {

UpdateError too_large_error() {
  return update_error_from_string(kUpdatePackageTooLarge);
}

// What the download works on, copied out of the candidate in one look at the state.
struct DownloadTarget {
  framework::Update update;
  std::string fingerprint;
};

std::optional<DownloadTarget> candidate_named(Service& service, std::string_view candidate_id) {
  return service.inspect([&](const ServiceState& s) -> std::optional<DownloadTarget> {
    if (!s.candidate || s.candidate->candidate_id != candidate_id || !s.candidate->update.checked) {
      return std::nullopt;
    }
    return DownloadTarget{*s.candidate->update.checked, s.candidate->fingerprint};
  });
}

}  // namespace

std::expected<framework::DownloadedPackage, UpdateError> download_update_package(
    Service& service, const framework::App& app, const ManifestSource& source,
    const framework::Update& update, std::string_view fingerprint, const UpdateOperation& operation,
    const Attempt& attempt, const DownloadLimits& limits) {
  // Every re-verification of this attempt ends with it; the attempt's own end speaks for both.
  const auto reverify = [&] {
    return fetch_update_metadata(service, app, source, fingerprint, operation,
                                 /*cancellable=*/false, attempt.abandon);
  };
  if (auto verified = reverify(); !verified) return std::unexpected(std::move(verified.error()));
  reset_download_progress(service, app);
  set_status(service, app, UpdateStatus::downloading);

  framework::Clock& clock = app.clock();
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<UpdateError> reverification_failure;
  auto last_publication = clock.steady_now();
  auto last_verification = last_publication;

  // Runs before each frame is kept, with the transfer held: the cap is tested before the frame
  // reaches the file.
  const auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> declared) {
    received = support::saturating_add(received, length);
    if (received > limits.max_package_bytes || (declared && *declared > limits.max_package_bytes)) {
      too_large = true;
      return framework::ChunkDecision::end;
    }
    const auto now = clock.steady_now();
    if (now - last_publication >= kProgressInterval) {
      set_download_progress(service, app, received, declared);
      last_publication = now;
    }
    return framework::ChunkDecision::keep;
  };
  // At once and then every 100 ms, also while no data comes, with the transfer held: a
  // re-verification costs the transfer no read time, and a stalled transfer is re-verified too.
  const framework::DownloadTick tick{
      .interval = kDownloadTick, .on_tick = [&] {
        if (clock.steady_now() - last_verification < kDownloadReverificationInterval) {
          return framework::ChunkDecision::keep;
        }
        if (auto verified = reverify(); !verified) {
          reverification_failure = std::move(verified.error());
          return framework::ChunkDecision::end;
        }
        last_verification = clock.steady_now();
        return framework::ChunkDecision::keep;
      }};
  const auto on_finish = [&] { set_status(service, app, UpdateStatus::verifying); };

  auto package = update.download(on_chunk, on_finish, tick, attempt.abandon, attempt.time_left());
  if (too_large) return std::unexpected(too_large_error());
  if (reverification_failure) return std::unexpected(std::move(*reverification_failure));
  if (!package) return std::unexpected(map_updater_plugin_error(std::move(package.error())));
  if (package->size() > limits.max_package_bytes) return std::unexpected(too_large_error());
  if (auto verified = reverify(); !verified) return std::unexpected(std::move(verified.error()));
  return std::move(*package);
}

FlowResult run_download(Service& service, const framework::App& app, std::string_view candidate_id,
                        bool automatic) {
  return run_download(service, app, candidate_id, automatic, DownloadLimits{});
}

FlowResult run_download(Service& service, const framework::App& app, std::string_view candidate_id,
                        bool automatic, const DownloadLimits& limits) {
  auto target = candidate_named(service, candidate_id);
  if (!target) return failure(kUpdateCandidateExpired);

  const ManifestSource source = service.source().manifest;
  const UpdateOperation operation = new_update_operation(app.clock(), kDownloadBudget);
  service.cancel().store(false);
  service.automatic_download().store(automatic);
  // A download the user asked for clears the snooze in its opening transition.
  if (auto begun = begin_download_operation(
          service, app, operation.id, automatic ? SnoozeClearing::keep : SnoozeClearing::clear);
      !begun) {
    return begun;
  }
  set_status(service, app, UpdateStatus::downloading);

  auto package = send_with_retry(RequestRun{.log = service.log(),
                                            .operation = operation,
                                            .phase = kPhasePackage,
                                            .cancel = &service.cancel(),
                                            .policy = kPackageRetryPolicy,
                                            .clock = app.clock(),
                                            .stop = app.stop_token()},
                                 [&](const Attempt& attempt) {
                                   return download_update_package(
                                       service, app, source, target->update, target->fingerprint,
                                       operation, attempt, limits);
                                 });
  service.automatic_download().store(false);

  // A stopping application ends the download where it stands, publishing nothing.
  if (app.stop_token().stop_requested()) return {};
  if (package) {
    finish_download(service, app, std::move(*package));
    log_update_status(service, state_snapshot(service));
    return {};
  }
  if (package.error().code == kUpdateCancelled) {
    set_status(service, app, UpdateStatus::available);
    clear_operation_id(service, app);
    return {};
  }
  return std::unexpected(std::move(package.error()));
}

}  // namespace updater
