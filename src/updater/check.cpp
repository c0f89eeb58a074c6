// The update check: the channel manifest, then (for a new offer) the update component's own
// check of the same release, then the remembered candidate and, when the preferences ask for it,
// its automatic download.
#include "updater/check.hpp"

#include <utility>
#include <vector>

#include "support/url.hpp"
#include "support/uuid.hpp"
#include "updater/flows.hpp"
#include "updater/manifest_request.hpp"
#include "updater/policy.hpp"

namespace updater {
namespace {

// The component's check, built afresh for every check in this order; a refused step stops it
// with the URL parser's or the component's text.
std::expected<framework::Updater, UpdateError> build_component(const framework::App& app,
                                                               const UpdateSource& source,
                                                               UpdateChannel channel) {
  framework::UpdaterBuilder builder = app.updater();
  builder.pubkey(source.public_key).target(std::string(kInstalledTarget));
  auto endpoint = support::Url::parse(update_manifest_url(source.manifest.base_url, channel));
  if (!endpoint) {
    return std::unexpected(external_update_error(std::string(support::message(endpoint.error()))));
  }
  if (auto set = builder.endpoints({*endpoint}); !set) {
    return std::unexpected(external_update_error(std::move(set.error().text)));
  }
  builder.timeout(kComponentCheckTimeout);
  if (auto set = builder.header("Cache-Control", "no-cache"); !set) {
    return std::unexpected(external_update_error(std::move(set.error().text)));
  }
  builder.configure_client([extra = source.client_settings](support::http::Settings settings) {
    settings = configure_update_client(std::move(settings));
    return extra ? extra(std::move(settings)) : settings;
  });
  if (source.installer_launcher) builder.installer_launcher(source.installer_launcher);
  auto built = builder.build();
  if (!built) return failure(kUpdateClientBuildFailed);
  return std::move(*built);
}

// Step 11: the component's offer for the manifest whose fingerprint is `fingerprint`.
std::expected<framework::Update, UpdateError> component_offer(
    Service& service, const framework::App& app, const UpdateSource& source,
    const UpdateOperation& check, UpdateChannel channel, std::string_view fingerprint) {
  auto component = build_component(app, source, channel);
  if (!component) return std::unexpected(std::move(component.error()));
  auto offer = send_with_retry(
      RequestRun{.log = service.log(),
                 .operation = check,
                 .phase = kPhasePluginCheck,
                 .cancel = nullptr,
                 .policy = kMetadataRetryPolicy,
                 .clock = app.clock(),
                 .stop = app.stop_token()},
      [&](const Attempt& attempt) { return check_with_updater_plugin(*component, attempt); });
  if (!offer) return std::unexpected(std::move(offer.error()));
  if (!*offer) return failure(kUpdateCandidateExpired);
  framework::Update update = std::move(**offer);
  if (auto valid = validate_update_manifest(update.raw_json(), channel, source.manifest.base_url);
      !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto active = evaluate_update_control(update.raw_json()); !active) {
    return std::unexpected(std::move(active.error()));
  }
  if (candidate_fingerprint(update.raw_json(), channel, kInstalledTarget) != fingerprint) {
    return failure(kUpdateCandidateExpired);
  }
  return update;
}

// Step 9: a snooze of another offer ends. Decided and written against the preferences as they
// are in the state, so a snooze made meanwhile is neither lost nor cleared by mistake; without a
// snooze of another offer there is no transition at all.
std::expected<void, UpdateError> clear_other_snooze(Service& service, const framework::App& app,
                                                    std::string_view fingerprint) {
  const auto snoozes_another = [&](const ServiceState& s) {
    return s.state.preferences && s.state.preferences->snoozed_candidate &&
           *s.state.preferences->snoozed_candidate != fingerprint;
  };
  auto cleared = service.transition_if(
      app, Logged::no, snoozes_another, [&](ServiceState& s) -> std::expected<void, UpdateError> {
        return store_preferences(service, s, without_snooze(*s.state.preferences));
      });
  if (cleared) return std::move(*cleared);
  return {};
}

}  // namespace

support::http::Settings configure_update_client(support::http::Settings settings) {
  // The client follows no redirect and never repeats a request on its own.
  settings.allowed_schemes = {"https"};
  settings.read_timeout = kUpdateReadTimeout;
  return settings;
}

std::expected<std::optional<framework::Update>, UpdateError> check_with_updater_plugin(
    const framework::Updater& component, const Attempt& attempt) {
  auto offer = component.check(attempt.abandon, attempt.time_left());
  if (!offer) return std::unexpected(map_updater_plugin_error(std::move(offer.error())));
  return std::move(*offer);
}

bool should_download_automatically(const UpdateState& snapshot, const Preferences& preferences,
                                   std::string_view fingerprint, std::uint64_t now) {
  if (snapshot.status != UpdateStatus::available || !preferences.auto_download) return false;
  const bool snoozed =
      preferences.snoozed_candidate == fingerprint && preferences.snoozed_until > now;
  return !snoozed;
}

FlowResult run_check(Service& service, const framework::App& app) {
  set_status(service, app, UpdateStatus::checking);
  const UpdateOperation check = new_update_operation(app.clock(), kCheckBudget);
  const UpdateSource source = service.source();

  auto manifest = request_manifest(service, app, source.manifest, check, false);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto preferences = current_preferences(service);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  const UpdateChannel channel = preferences->channel;
  auto remote = validate_update_manifest(*manifest, channel, source.manifest.base_url);
  if (!remote) return std::unexpected(std::move(remote.error()));
  mark_checked(service, app);

  const support::Version& running = app.package_info().version;
  if (!(*remote > running)) {
    // Never a downgrade, nor the running version again.
    clear_candidate(service, app);
    const bool waiting = channel == UpdateChannel::stable && support::has_pre_release(running);
    set_status(service, app, waiting ? UpdateStatus::waiting_for_stable : UpdateStatus::up_to_date);
    return {};
  }

  const std::string fingerprint = candidate_fingerprint(*manifest, channel, kInstalledTarget);
  if (auto cleared = clear_other_snooze(service, app, fingerprint); !cleared) return cleared;

  // The same offer as the remembered candidate: the component is not asked again.
  const std::optional<bool> remembered_with_package =
      service.inspect([&](const ServiceState& s) -> std::optional<bool> {
        if (!s.candidate || s.candidate->fingerprint != fingerprint) return std::nullopt;
        return s.candidate->package.has_value();
      });
  if (remembered_with_package) {
    set_status(service, app,
               *remembered_with_package ? UpdateStatus::ready : UpdateStatus::available);
  } else {
    auto offer = component_offer(service, app, source, check, channel, fingerprint);
    if (!offer) return std::unexpected(std::move(offer.error()));
    UpdateRelease release{
        .version = offer->version(), .notes = offer->notes(), .checked = std::move(*offer)};
    set_candidate(service, app, std::move(release), support::new_uuid_v4(), fingerprint);
    set_status(service, app, UpdateStatus::available);
  }

  // Judged against the preferences as they are now: a snooze or a change of `autoDownload` made
  // while the check ran counts.
  const UpdateState snapshot = state_snapshot(service);
  if (!snapshot.preferences ||
      !should_download_automatically(snapshot, *snapshot.preferences, fingerprint,
                                     unix_time_secs(app.clock()))) {
    return {};
  }
  const std::optional<std::string> candidate_id = state_snapshot(service).candidate_id;
  if (!candidate_id) return failure(kUpdateCandidateExpired);
  return run_download(service, app, *candidate_id, true);
}

}  // namespace updater
