// The update service's state, its transitions and the save handshake's two steps.
#include "updater/service.hpp"

#include <utility>

#include "page_calls/access.hpp"
#include "updater/policy.hpp"

namespace updater {
namespace {

// Three codes have a status of their own when they are the whole published text.
UpdateStatus status_after_failure(const UpdateError& failure) {
  // Tested before the codes, because a code with more text around it is an ordinary failure:
  // kUpdateWithdrawn with a detail gives `failed`, while the same code alone gives `withdrawn`.
  if (!failure.causes.empty() || failure.detail) return UpdateStatus::failed;
  if (failure.code == kUpdateChannelUnavailable) return UpdateStatus::channel_unavailable;
  if (failure.code == kUpdateWithdrawn) return UpdateStatus::withdrawn;
  if (failure.code == kDistributionPaused) return UpdateStatus::distribution_paused;
  return UpdateStatus::failed;
}

// Only a main window showing a dashboard page of the web app hears about the state.
void announce(const framework::App& app, const UpdateState& state) {
  // Without a main window the transition still stands; the page can read the record later from a
  // snapshot.
  auto main = app.get_window(page_calls::kMainWindowLabel);
  if (!main) return;
  // Judged anew for each announcement, since the window may show another page than it did at the
  // previous transition.
  if (!page_calls::ensure_main_window_access(*main, page_calls::MainWindowAccess::dashboard_only))
    return;
  // An emission that fails changes nothing: the state stands and the next one carries it.
  (void)app.emit(kUpdateEvent, update_state_to_json(state));
}

}  // namespace

// The source is left default-constructed here, so set_source must run before an operation uses it;
// start_update_service does so before it starts the background checks.
Service::Service(std::filesystem::path preferences_file, const std::filesystem::path& log_file,
                 UpdateState initial)
    : preferences_path_(std::move(preferences_file)),
      log_(log_file),
      state_(ServiceState{.state = std::move(initial),
                          .pending_save_acknowledgement = std::nullopt,
                          .candidate = std::nullopt}) {}

// Answers a copy, so an operation can keep working with one source while set_source replaces the
// stored one. The source has its own mutex and is not part of the record, so changing it takes no
// revision.
UpdateSource Service::source() const {
  std::lock_guard lock(source_mutex_);
  return source_;
}

void Service::set_source(UpdateSource source) {
  std::lock_guard lock(source_mutex_);
  source_ = std::move(source);
}

// Called by transition_if once the state lock is released. Two threads may therefore announce
// their copies in either order; the revision in each copy tells which is newer.
void Service::publish_copy(const framework::App& app, const UpdateState& copy, Logged logged) {
  announce(app, copy);
  // The record is built from this transition's own copy, so a transition racing on another
  // thread cannot slip its status in.
  if (logged == Logged::status) log_update_status(*this, copy);
}

std::uint64_t unix_time_secs(const framework::Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  // The cast drops the fraction: 1.9 s gives 1. A clock set before 1970 gives a negative count,
  // which would turn into a huge number if converted to unsigned, hence the floor of 0.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// --- Reading -----------------------------------------------------------------------------------

UpdateState state_snapshot(Service& service) {
  return service.inspect([](const ServiceState& s) { return s.state; });
}

std::expected<Preferences, UpdateError> current_preferences(Service& service) {
  // Preferences are absent when the file could not be read at start. The caller gets a copy, which
  // later transitions do not update.
  auto preferences = state_snapshot(service).preferences;
  if (!preferences) return failure(kUpdatePreferencesUnavailable);
  return *preferences;
}

void log_update_status(Service& service, const UpdateState& state) {
  std::optional<std::string_view> channel;
  // Without preferences the record is still written, with no channel.
  if (state.preferences) channel = to_string(state.preferences->channel);
  append_diagnostic_log(service.log(), status_record(to_string(state.status), state.current_version,
                                                     state.version, channel, state.error));
}

// --- Transitions -------------------------------------------------------------------------------

void clear_operation_id(Service& service, const framework::App& app) {
  // With no id set, record_save_acknowledgement refuses whatever id the page quotes. A pending
  // acknowledgement is left in place, unlike in end_save_handshake.
  service.transition(app, Logged::no, [](ServiceState& s) { s.state.operation_id.reset(); });
}

std::expected<void, UpdateError> begin_download_operation(Service& service,
                                                          const framework::App& app,
                                                          std::string operation_id,
                                                          SnoozeClearing snooze) {
  return service.transition(
      app, Logged::no, [&](ServiceState& s) -> std::expected<void, UpdateError> {
        // The snooze comes first because it holds the steps that can fail: a refusal here leaves
        // the id and the progress untouched, as a refused edit must.
        if (snooze == SnoozeClearing::clear) {
          if (!s.state.preferences) return failure(kUpdatePreferencesUnavailable);
          if (auto stored = store_preferences(service, s, without_snooze(*s.state.preferences));
              !stored) {
            return stored;
          }
        }
        s.state.operation_id = std::move(operation_id);
        s.state.downloaded_bytes = 0;
        s.state.total_bytes.reset();
        return {};
      });
}

void set_operation_id(Service& service, const framework::App& app, std::string operation_id) {
  service.transition(app, Logged::no,
                     [&](ServiceState& s) { s.state.operation_id = std::move(operation_id); });
}

void set_candidate(Service& service, const framework::App& app, UpdateRelease update,
                   std::string candidate_id, std::string fingerprint) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    // The id, version and notes are copied into the visible record before the moves below empty
    // the parameters. The assignment to `candidate` also drops a package held by the previous one.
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

void clear_candidate(Service& service, const framework::App& app) {
  // The candidate and its visible id and version go in one section, so no announced record names a
  // candidate that is already forgotten. A downloaded package goes with it.
  service.transition(app, Logged::no, [](ServiceState& s) {
    s.candidate.reset();
    s.state.candidate_id.reset();
    s.state.version.reset();
  });
}

// `received` is the running count and replaces the old value; it is not added to it. Each call
// takes a revision and announces, even when the numbers are unchanged.
void set_download_progress(Service& service, const framework::App& app, std::uint64_t received,
                           std::optional<std::uint64_t> total) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    s.state.downloaded_bytes = received;
    s.state.total_bytes = total;
  });
}

void finish_download(Service& service, const framework::App& app,
                     framework::DownloadedPackage package) {
  service.transition(app, Logged::no, [&](ServiceState& s) {
    s.state.operation_id.reset();
    s.state.error.reset();
    // Read in the same section that sets the status, so one reading decides both the status and
    // whether the package is kept. A cancel request arriving after this test leaves the status at
    // `ready`.
    if (service.cancel().load()) {
      s.state.status = UpdateStatus::available;  // the file goes with `package`
      return;
    }
    // The size is taken before the package is moved into the candidate.
    s.state.downloaded_bytes = package.size();
    if (s.candidate) s.candidate->package = std::move(package);
    s.state.status = UpdateStatus::ready;
  });
}

void end_save_handshake(Service& service, const framework::App& app) {
  service.transition(app, Logged::no, [](ServiceState& s) {
    // Dropping the sender ends the wait of the installation. As the id goes too, a late answer
    // from the page is refused as expired, not as "not pending".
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
    // An earlier failure's text must not stand beside the new status. The operation id is kept.
    s.state.error.reset();
  });
}

void fail_operation(Service& service, const framework::App& app, const UpdateError& failure) {
  // Lowered before the transition, so whoever reacts to the announced failure finds the mark
  // already gone.
  service.automatic_download().store(false);
  service.transition(app, Logged::status, [&](ServiceState& s) {
    s.state.status = status_after_failure(failure);
    s.state.error = describe_update_error(failure);
    s.state.operation_id.reset();
    s.pending_save_acknowledgement.reset();  // the waiting installation sees the channel closed
    if (s.candidate) s.candidate->package.reset();
  });
}

// Takes no lock itself and counts no revision; the enclosing transition does both. The edit must
// not refuse after this has succeeded, or the file would be changed without a new revision.
std::expected<void, UpdateError> store_preferences(Service& service, ServiceState& state,
                                                   Preferences next) {
  // The file is written first: if that fails, the state still holds the old preferences.
  if (auto written = write_update_preferences(next, service.preferences_path()); !written) {
    return std::unexpected(std::move(written.error()));
  }
  state.state.preferences = std::move(next);
  return {};
}

// --- The save handshake ------------------------------------------------------------------------

void Service::await_save_acknowledgement(support::OneShotSender<SaveAcknowledgement> sender) {
  // To be called before the page is asked to save, or a quick answer would find nothing pending.
  locked([&](ServiceState& s) { s.pending_save_acknowledgement = std::move(sender); });
}

std::expected<void, UpdateError> Service::record_save_acknowledgement(
    std::string_view operation_id, std::optional<std::string> error) {
  return locked([&](ServiceState& s) -> std::expected<void, UpdateError> {
    // Checked before the sender is taken out, so a stale answer for operation "a" leaves the wait
    // of operation "b" intact.
    if (s.state.operation_id != operation_id) return failure(kUpdateOperationExpired);
    // Taken out for good: a second answer finds nothing pending.
    auto pending = std::exchange(s.pending_save_acknowledgement, std::nullopt);
    if (!pending) return failure(kUpdateSaveNotPending);
    SaveAcknowledgement message;
    // `message` starts as success. The presence of `error` decides, so an empty text still counts
    // as a failed save.
    if (error) message = std::unexpected(update_error_with_detail(kUpdateSaveFailed, *error));
    if (!pending->send(std::move(message))) return failure(kUpdateOperationExpired);
    return {};
  });
}

}  // namespace updater
