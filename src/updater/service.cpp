// The update service's state, its transitions and the bodies of the commands that edit it.
#include "updater/service.hpp"

#include <array>
#include <limits>
#include <utility>

#include "commands/access.hpp"
#include "support/development_ca.hpp"
#include "support/time_math.hpp"
#include "updater/background.hpp"
#include "updater/policy.hpp"

namespace updater {
namespace {

using Failure = std::unexpected<std::string>;

Failure failure(std::string_view text) {
  return Failure(std::string(text));
}

template <class T>
support::OrderedJson optional_json(const std::optional<T>& value) {
  return value ? support::OrderedJson(*value) : support::OrderedJson();
}

// Only a main window showing a dashboard page of the web app hears about the state.
void announce(const framework::App& app, const UpdateState& state) {
  auto main = app.get_window(commands::kMainWindowLabel);
  if (!main) return;
  if (!commands::ensure_main_window_access(*main, commands::MainWindowAccess::dashboard_only))
    return;
  // An emission that fails changes nothing: the state stands and the next one carries it.
  (void)app.emit(kUpdateEvent, update_state_to_json(state));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::string_view to_string(UpdateStatus status) noexcept {
  switch (status) {
    case UpdateStatus::idle:
      return "idle";
    case UpdateStatus::checking:
      return "checking";
    case UpdateStatus::up_to_date:
      return "upToDate";
    case UpdateStatus::waiting_for_stable:
      return "waitingForStable";
    case UpdateStatus::available:
      return "available";
    case UpdateStatus::downloading:
      return "downloading";
    case UpdateStatus::verifying:
      return "verifying";
    case UpdateStatus::ready:
      return "ready";
    case UpdateStatus::preparing:
      return "preparing";
    case UpdateStatus::waiting_for_idle:
      return "waitingForIdle";
    case UpdateStatus::installing:
      return "installing";
    case UpdateStatus::failed:
      return "failed";
    case UpdateStatus::channel_unavailable:
      return "channelUnavailable";
    case UpdateStatus::withdrawn:
      return "withdrawn";
    case UpdateStatus::distribution_paused:
      return "distributionPaused";
  }
  return "failed";
}

UpdateStatus status_after_failure(std::string_view failure) noexcept {
  if (failure == kUpdateChannelUnavailable) return UpdateStatus::channel_unavailable;
  if (failure == kUpdateWithdrawn) return UpdateStatus::withdrawn;
  if (failure == kDistributionPaused) return UpdateStatus::distribution_paused;
  return UpdateStatus::failed;
}

support::OrderedJson update_state_to_json(const UpdateState& state) {
  support::OrderedJson json = support::OrderedJson::object();
  json["protocolVersion"] = state.protocol_version;
  json["revision"] = state.revision;
  json["currentVersion"] = state.current_version;
  json["status"] = std::string(to_string(state.status));
  json["preferences"] =
      state.preferences ? preferences_to_json(*state.preferences) : support::OrderedJson();
  json["candidateId"] = optional_json(state.candidate_id);
  json["version"] = optional_json(state.version);
  json["notes"] = optional_json(state.notes);
  json["downloadedBytes"] = state.downloaded_bytes;
  json["totalBytes"] = optional_json(state.total_bytes);
  json["lastChecked"] = optional_json(state.last_checked);
  json["error"] = optional_json(state.error);
  json["operationId"] = optional_json(state.operation_id);
  return json;
}

std::string serialize_update_state(const UpdateState& state) {
  return update_state_to_json(state).dump(-1, ' ', false,
                                          support::OrderedJson::error_handler_t::replace);
}

Service::Service(std::filesystem::path preferences_file, const std::filesystem::path& log_file,
                 UpdateState initial)
    : preferences_path_(std::move(preferences_file)),
      log_(log_file),
      state_(ServiceState{.state = std::move(initial),
                          .pending_save_acknowledgement = std::nullopt,
                          .candidate = std::nullopt}) {}

UpdateSource Service::source() const {
  std::lock_guard lock(source_mutex_);
  return source_;
}

void Service::set_source(UpdateSource source) {
  std::lock_guard lock(source_mutex_);
  source_ = std::move(source);
}

void Service::publish_copy(const framework::App& app, const UpdateState& copy, Logged logged) {
  announce(app, copy);
  // The record is built from this transition's own copy, so a transition racing on another
  // thread cannot slip its status in.
  if (logged == Logged::status) log_update_status(*this, copy);
}

std::uint64_t unix_time_secs(const framework::Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// --- Start -------------------------------------------------------------------------------------

UpdateState initial_update_state(const std::filesystem::path& preferences_path,
                                 const support::Version& running_version) {
  UpdateState state;
  state.current_version = support::to_string(running_version);
  std::optional<std::string> startup_error;
  if (auto read = read_update_preferences(preferences_path, running_version); !read) {
    startup_error = std::move(read.error());
  } else {
    Preferences preferences = std::move(*read);
    if (preferences.expected_version == state.current_version) {
      // The recorded installation took effect: forget it. Compared as text, so "v0.3.0" differs.
      preferences.expected_version.reset();
      if (auto written = write_update_preferences(preferences, preferences_path); !written) {
        startup_error = std::move(written.error());
      }
    } else if (preferences.expected_version) {
      startup_error = std::string(kUpdateNotAppliedPrefix) + *preferences.expected_version;
    }
    state.preferences = std::move(preferences);
  }
  state.status = startup_error ? UpdateStatus::failed : UpdateStatus::idle;
  state.error = std::move(startup_error);
  return state;
}

UpdateSource program_update_source() {
  UpdateSource source{.manifest = program_manifest_source(),
                      .public_key = update_public_key(),
                      .client_settings = {},
                      .installer_launcher = {}};
  if (auto extra_ca = support::extra_ca_from_environment()) {
    source.client_settings = [ca = *extra_ca](support::http::Settings settings) {
      settings.extra_ca_file = ca;
      return settings;
    };
  }
  return source;
}

std::expected<void, std::string> start_update_service(framework::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return failure(folder.error().message);
  const UpdateServiceOptions* options = app.try_state<UpdateServiceOptions>();
  auto preferences_path = *folder / kPreferencesFileName;
  UpdateState initial = initial_update_state(preferences_path, app.package_info().version);
  // Nothing is announced or logged at start: the page asks for the state when it is ready.
  app.manage<Service>(std::move(preferences_path), *folder / kDiagnosticLogFileName,
                      std::move(initial));
  Service& service = *app.try_state<Service>();
  service.set_source(options != nullptr && options->source ? *options->source
                                                           : program_update_source());
  if (options != nullptr && !options->background_checks) return {};
  // Drawn once for the whole run.
  const std::uint8_t b = options != nullptr && options->background_byte ? *options->background_byte
                                                                        : random_jitter_byte();
  // A service whose loop cannot run cannot start: setup fails and the program ends.
  return start_background_checks(app, service, b);
}

// --- Reading -----------------------------------------------------------------------------------

UpdateState state_snapshot(Service& service) {
  return service.inspect([](const ServiceState& s) { return s.state; });
}

std::expected<Preferences, std::string> current_preferences(Service& service) {
  auto preferences = state_snapshot(service).preferences;
  if (!preferences) return failure(kUpdatePreferencesUnavailable);
  return *preferences;
}

void log_update_status(Service& service, const UpdateState& state) {
  std::optional<std::string_view> channel;
  if (state.preferences) channel = to_string(state.preferences->channel);
  append_diagnostic_log(service.log(), status_record(to_string(state.status), state.current_version,
                                                     state.version, channel, state.error));
}

// --- Transitions -------------------------------------------------------------------------------

void clear_operation_id(Service& service, const framework::App& app) {
  service.transition(app, Logged::no, [](ServiceState& s) { s.state.operation_id.reset(); });
}

void begin_download_operation(Service& service, const framework::App& app,
                              std::string operation_id) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    s.state.operation_id = std::move(operation_id);
    s.state.downloaded_bytes = 0;
    s.state.total_bytes.reset();
  });
}

void publish_state(Service& service, const framework::App& app) {
  service.transition(app, Logged::no, [](ServiceState&) {});
}

void set_operation_id(Service& service, const framework::App& app, std::string operation_id) {
  service.transition(app, Logged::no,
                     [&](ServiceState& s) { s.state.operation_id = std::move(operation_id); });
}

void set_candidate(Service& service, const framework::App& app, UpdateRelease update,
                   std::string candidate_id, std::string fingerprint) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    s.state.candidate_id = candidate_id;
    s.state.version = update.version;
    s.state.notes = update.notes;
    s.state.downloaded_bytes = 0;
    s.state.total_bytes.reset();
    s.candidate = UpdateCandidate{.update = std::move(update),
                                  .candidate_id = std::move(candidate_id),
                                  .fingerprint = std::move(fingerprint),
                                  .package = std::nullopt};
  });
}

void reset_download_progress(Service& service, const framework::App& app) {
  service.transition(app, Logged::no, [](ServiceState& s) {
    s.state.downloaded_bytes = 0;
    s.state.total_bytes.reset();
  });
}

void set_state_preferences(Service& service, const framework::App& app, Preferences preferences) {
  service.transition(app, Logged::no,
                     [&](ServiceState& s) { s.state.preferences = std::move(preferences); });
}

void clear_candidate(Service& service, const framework::App& app) {
  service.transition(app, Logged::no, [](ServiceState& s) {
    s.candidate.reset();
    s.state.candidate_id.reset();
    s.state.version.reset();
  });
}

void set_download_progress(Service& service, const framework::App& app, std::uint64_t received,
                           std::optional<std::uint64_t> total) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    s.state.downloaded_bytes = received;
    s.state.total_bytes = total;
  });
}

void finish_download(Service& service, const framework::App& app, std::string package) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    s.state.operation_id.reset();
    s.state.error.reset();
    if (service.cancel().load()) {
      s.state.status = UpdateStatus::available;  // the bytes are dropped with `package`
      return;
    }
    s.state.downloaded_bytes = package.size();
    if (s.candidate) s.candidate->package = std::move(package);
    s.state.status = UpdateStatus::ready;
  });
}

void end_save_handshake(Service& service, const framework::App& app) {
  service.transition(app, Logged::no, [](ServiceState& s) {
    s.pending_save_acknowledgement.reset();
    s.state.operation_id.reset();
  });
}

void mark_checked(Service& service, const framework::App& app) {
  const std::uint64_t now = unix_time_secs(app.clock());
  service.transition(app, Logged::no, [&](ServiceState& s) { s.state.last_checked = now; });
}

void set_status(Service& service, const framework::App& app, UpdateStatus status) {
  service.transition(app, Logged::status, [&](ServiceState& s) {
    s.state.status = status;
    s.state.error.reset();
  });
}

void fail_operation(Service& service, const framework::App& app, std::string_view failure_text) {
  service.automatic_download().store(false);
  service.transition(app, Logged::status, [&](ServiceState& s) {
    s.state.status = status_after_failure(failure_text);
    s.state.error = std::string(failure_text);
    s.state.operation_id.reset();
    s.pending_save_acknowledgement.reset();  // the waiting installation sees the channel closed
    if (s.candidate) s.candidate->package.reset();
  });
}

// --- Command bodies ----------------------------------------------------------------------------

std::expected<void, std::string> cancel_operation(Service& service, const framework::App& app,
                                                  std::string_view operation_id) {
  // The decision and the flag in one look at the state; the snooze is a transition of its own.
  auto cancelled = service.inspect(
      [&](const ServiceState& s) -> std::expected<std::optional<std::string>, std::string> {
        const UpdateState& state = s.state;
        const bool transferring =
            state.status == UpdateStatus::downloading || state.status == UpdateStatus::verifying;
        const bool installing = state.status == UpdateStatus::preparing ||
                                state.status == UpdateStatus::waiting_for_idle;
        if (state.operation_id != operation_id || !(transferring || installing)) {
          return failure(kUpdateNotCancellable);
        }
        service.cancel().store(true);
        // A cancelled download is not started again by the next automatic check.
        return transferring ? state.candidate_id : std::nullopt;
      });
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  if (*cancelled) return snooze_candidate(service, app, **cancelled);
  return {};
}

std::expected<void, std::string> record_save_acknowledgement(Service& service,
                                                             std::string_view operation_id,
                                                             std::optional<std::string> error) {
  auto guard = service.state_.lock();
  if (guard.poisoned()) throw UpdateStateFault();
  if (guard->state.operation_id != operation_id) return failure(kUpdateOperationExpired);
  // Taken out for good: a second answer finds nothing pending.
  auto pending = std::exchange(guard->pending_save_acknowledgement, std::nullopt);
  if (!pending) return failure(kUpdateSaveNotPending);
  SaveAcknowledgement message;
  if (error) message = std::unexpected(std::string(kUpdateSaveFailedPrefix) + *error);
  if (!pending->send(std::move(message))) return failure(kUpdateOperationExpired);
  return {};
}

std::expected<void, std::string> apply_update_preferences(Service& service,
                                                          const framework::App& app,
                                                          UpdateChannel channel, bool auto_check,
                                                          bool auto_download) {
  // Held to the end of this body when it was free; given back on every way out.
  auto permit = service.operation_lock().try_acquire();
  if (!permit) {
    // Only a running download on the same channel may have its choices changed under it.
    const UpdateState snapshot = state_snapshot(service);
    if (!snapshot.preferences) return failure(kUpdatePreferencesUnavailable);
    if (snapshot.status != UpdateStatus::downloading || snapshot.preferences->channel != channel) {
      return failure(kUpdateBusy);
    }
  }
  return service.transition(
      app, Logged::no, [&](ServiceState& s) -> std::expected<void, std::string> {
        UpdateState& state = s.state;
        if (!state.preferences) return failure(kUpdatePreferencesUnavailable);

        Preferences next = *state.preferences;
        const bool channel_changed = next.channel != channel;
        next.channel = channel;
        next.auto_check = auto_check;
        next.auto_download = auto_download;
        if (channel_changed) {
          next.snoozed_candidate.reset();
          next.snoozed_until = 0;
        }
        // Written in the transition, so the file and the state change together or not at all.
        if (auto written = write_update_preferences(next, service.preferences_path()); !written) {
          return failure(written.error());
        }
        state.preferences = std::move(next);
        if (channel_changed) {
          s.candidate.reset();
          state.candidate_id.reset();
          state.version.reset();
          state.notes.reset();
          state.status = UpdateStatus::idle;
        }
        // Stops a check's automatic download; one the user asked for goes on.
        if (!auto_download && service.automatic_download().load()) service.cancel().store(true);
        return {};
      });
}

std::expected<void, std::string> snooze_candidate(Service& service, const framework::App& app,
                                                  std::string_view candidate_id) {
  const std::uint64_t until = saturating_add(unix_time_secs(app.clock()), kSnoozeSeconds);
  return service.transition(
      app, Logged::no, [&](ServiceState& s) -> std::expected<void, std::string> {
        if (!s.candidate || s.candidate->candidate_id != candidate_id) {
          return failure(kUpdateCandidateExpired);
        }
        UpdateState& state = s.state;
        if (!state.preferences) return failure(kUpdatePreferencesUnavailable);
        Preferences next = *state.preferences;
        next.snoozed_candidate = s.candidate->fingerprint;
        next.snoozed_until = until;
        if (auto written = write_update_preferences(next, service.preferences_path()); !written) {
          return failure(written.error());
        }
        state.preferences = std::move(next);
        return {};
      });
}

}  // namespace updater
