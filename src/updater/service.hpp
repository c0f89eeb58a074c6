// The update service's state and the only ways it changes. One `Service` lives in managed state
// for the whole run; it holds the record the main page sees (`UpdateState`, updater/update_state),
// the remembered candidate, the pending save acknowledgement of an installation, the one-permit
// operation lock and the two flags a running operation watches.
//
// Rule: the state is private to the service, and every change of it is a transition: the edit,
// `revision` + 1 and a copy of the record are made in one critical section under the state lock,
// so a revision names exactly one record, and every transition takes exactly one revision, also
// one that leaves the record as it was. After the lock is released the copy is announced as
// "brambleton:update" (only to a main window on a dashboard page), and status changes and
// failures are written to the diagnostic log whether or not anything was announced. A transition
// that refuses (its edit answers a failure) changes nothing and is neither counted nor announced;
// a step that only applies under a condition (the check's snooze clearing) runs no transition at
// all when the condition does not hold. The update flows use the named transitions below; a step
// that must decide and change in one section (the installation's commit, the preference and
// snooze commands) hands its own edit to `Service::transition`, and a step that only decides (the
// check's candidate test) looks through `Service::inspect`, which cannot change anything.
//
//   set_status(service, app, UpdateStatus::checking);
//   fail_operation(service, app, update_error_from_string("UPDATE_WITHDRAWN"));  // "withdrawn"
//   UpdateState now = state_snapshot(service);           // throws UpdateStateFault when broken
//   const bool known = service.inspect([&](const ServiceState& s) {
//     return s.candidate && s.candidate->fingerprint == fingerprint;
//   });
//   using Package = std::expected<framework::DownloadedPackage, UpdateError>;
//   auto package = service.transition(app, Logged::no, [&](ServiceState& s) -> Package {
//     if (!s.candidate || !s.candidate->package) return failure("UPDATE_NOT_READY");
//     s.state.status = UpdateStatus::installing;  // refusals come first: a refused edit has
//     return *std::exchange(s.candidate->package, std::nullopt);  // changed nothing
//   });
//
// Lock order: the operation lock is only tried, never while the state lock is held; the state
// lock is never held across an emission, a log write, a wait or a network request. The one file
// write under it is the preferences file's, so that the file and the state change together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "framework/app.hpp"
#include "support/cancel_flag.hpp"
#include "support/json.hpp"
#include "support/one_shot.hpp"
#include "support/poison_mutex.hpp"
#include "support/semver.hpp"
#include "support/single_permit.hpp"
#include "updater/diagnostic_log.hpp"
#include "updater/network.hpp"
#include "updater/preferences.hpp"
#include "updater/update_error.hpp"
#include "updater/update_state.hpp"

namespace updater {

inline constexpr std::string_view kUpdateEvent = "brambleton:update";

inline constexpr std::string_view kUpdateStateUnavailable = "UPDATE_STATE_UNAVAILABLE";
inline constexpr std::string_view kUpdatePreferencesUnavailable = "UPDATE_PREFERENCES_UNAVAILABLE";
inline constexpr std::string_view kUpdateBusy = "UPDATE_BUSY";
inline constexpr std::string_view kUpdateNotCancellable = "UPDATE_NOT_CANCELLABLE";
inline constexpr std::string_view kUpdateOperationExpired = "UPDATE_OPERATION_EXPIRED";
inline constexpr std::string_view kUpdateSaveNotPending = "UPDATE_SAVE_NOT_PENDING";
// With the page's own text as the detail.
inline constexpr std::string_view kUpdateSaveFailed = "UPDATE_SAVE_FAILED";
// With "expected " and the version the last installation recorded as the detail.
inline constexpr std::string_view kUpdateNotApplied = "UPDATE_NOT_APPLIED";

// Budgets of the network-bound operations, from their creation.
inline constexpr std::chrono::seconds kCheckBudget{50};
inline constexpr std::chrono::seconds kDownloadBudget{1200};
// How long a snooze keeps a candidate from being offered again.
inline constexpr std::uint64_t kSnoozeSeconds = 86400;

// What the update component offered: the version and notes the service shows, and the
// component's own update, which the download and the installation hand back to it so that they
// work on exactly the release the check accepted (absent only for a candidate made by hand).
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<framework::Update> checked = std::nullopt;
};

struct UpdateCandidate {
  UpdateRelease update;
  std::string candidate_id;  // a version-4 UUID the page quotes
  std::string fingerprint;   // identifies the same offer across checks
  // The verified installer's private file after a finished download.
  std::optional<framework::DownloadedPackage> package;
};

// The page's answer to the save request of an installation: saved, or why not.
using SaveAcknowledgement = std::expected<void, UpdateError>;

// Everything under the state lock.
struct ServiceState {
  UpdateState state;
  // Present only while an installation waits for the page to save; dropping it closes the channel.
  std::optional<support::OneShotSender<SaveAcknowledgement>> pending_save_acknowledgement;
  std::optional<UpdateCandidate> candidate;
};

// The internal fault of a broken state lock: it ends the update task that meets it (whose
// operation permit is then given back); the commands answer "UPDATE_STATE_UNAVAILABLE" instead.
class UpdateStateFault : public std::runtime_error {
 public:
  UpdateStateFault() : std::runtime_error("update state") {}
};

// Where the update operations reach the update server and what they trust: the build's server
// and key in the program; a loopback server, its CA and a test key in tests.
struct UpdateSource {
  ManifestSource manifest;  // the channel manifests' base URL and client settings
  std::string public_key;   // Base64 of the minisign public-key file the packages are signed with
  // Applied after the service's own client settings to every HTTP client of the update component
  // (the extra CA of a development build or a test).
  framework::UpdateClientHook client_settings = {};
  // Starts the installer in place of the component's own launcher, when set.
  framework::InstallerLauncher installer_launcher = {};
};

// Whether a transition writes the status record of the new state to the diagnostic log.
enum class Logged { no, status };

class Service {
 public:
  Service(std::filesystem::path preferences_file, const std::filesystem::path& log_file,
          UpdateState initial);

  // Every write of the preferences file goes here.
  const std::filesystem::path& preferences_path() const noexcept { return preferences_path_; }
  DiagnosticLog& log() noexcept { return log_; }
  // At most one update operation at a time; only ever tried.
  support::SinglePermit& operation_lock() noexcept { return operation_lock_; }
  // A request to stop the running download or installation.
  support::CancelFlag& cancel() noexcept { return cancel_; }
  // True while the running download is a check's automatic one.
  std::atomic<bool>& automatic_download() noexcept { return automatic_download_; }
  // Where operations started from now on reach the update server.
  UpdateSource source() const;
  void set_source(UpdateSource source);

  // The one way the state changes: runs `edit` under the state lock and, in the same section,
  // adds 1 to `revision` and copies the record; after the lock is released that copy is announced
  // and, with Logged::status, its status record is logged. `edit` returns nothing, or a
  // std::expected whose failure refuses the transition: an edit decides whether to refuse before
  // it changes anything, and a refused transition takes no revision, announces nothing and logs
  // nothing. Answers what `edit` answered. Throws UpdateStateFault when the state lock is broken.
  template <class Edit>
  std::invoke_result_t<Edit&, ServiceState&> transition(const framework::App& app, Logged logged,
                                                        Edit&& edit);

  // A transition that runs only when `applies` holds for the state, judged under the same hold of
  // the state lock as the edit, which returns a std::expected; answers none, with nothing changed,
  // counted or announced, when it does not hold.
  template <class Condition, class Edit>
  std::optional<std::invoke_result_t<Edit&, ServiceState&>> transition_if(
      const framework::App& app, Logged logged, Condition&& applies, Edit&& edit);

  // Runs `section` on the state under the state lock and answers its result; the state cannot be
  // changed through it. For decisions that need the record and the candidate at one instant.
  // Throws UpdateStateFault when the state lock is broken.
  template <class Section>
  std::invoke_result_t<Section&, const ServiceState&> inspect(Section&& section);

  // Marks the state lock broken, as a critical section left by a fault would.
  void mark_state_broken() { state_.poison(); }

  // The save handshake of an installation. Neither step is a transition: the pending
  // acknowledgement is not part of the visible record, so nothing is counted or announced.
  // Leaves `sender` as the pending save acknowledgement (one left before is dropped).
  void await_save_acknowledgement(support::OneShotSender<SaveAcknowledgement> sender);
  // Hands the page's answer to the installation waiting for it: success, or
  // "UPDATE_SAVE_FAILED" with the page's text as its detail. "UPDATE_OPERATION_EXPIRED" for
  // another operation or a gone listener, "UPDATE_SAVE_NOT_PENDING" when nothing waits.
  std::expected<void, UpdateError> record_save_acknowledgement(std::string_view operation_id,
                                                               std::optional<std::string> error);

 private:
  // Runs `section` on the state under the state lock; throws UpdateStateFault when it is broken.
  template <class Section>
  std::invoke_result_t<Section&, ServiceState&> locked(Section&& section);
  // Announces a transition's copy and, with Logged::status, writes its record.
  void publish_copy(const framework::App& app, const UpdateState& copy, Logged logged);

  const std::filesystem::path preferences_path_;
  DiagnosticLog log_;
  support::SinglePermit operation_lock_;
  // Its poisoned mark is the broken mark a critical section left by a fault sets.
  support::PoisonMutex<ServiceState> state_;
  support::CancelFlag cancel_;
  std::atomic<bool> automatic_download_{false};
  mutable std::mutex source_mutex_;
  UpdateSource source_;  // guarded by source_mutex_
};

namespace detail {
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;
}  // namespace detail

template <class Section>
std::invoke_result_t<Section&, ServiceState&> Service::locked(Section&& section) {
  auto guard = state_.lock();
  if (guard.poisoned()) throw UpdateStateFault();
  return section(*guard);
}

template <class Edit>
std::invoke_result_t<Edit&, ServiceState&> Service::transition(const framework::App& app,
                                                               Logged logged, Edit&& edit) {
  using Result = std::invoke_result_t<Edit&, ServiceState&>;
  if constexpr (std::is_void_v<Result>) {
    (void)transition_if(app, logged, [](const ServiceState&) { return true; },
                        [&](ServiceState& s) -> std::expected<void, std::monostate> {
                          edit(s);
                          return {};
                        });
  } else {
    static_assert(detail::is_expected<Result>,
                  "a transition's edit returns nothing or a std::expected");
    return *transition_if(app, logged, [](const ServiceState&) { return true; }, edit);
  }
}

template <class Condition, class Edit>
std::optional<std::invoke_result_t<Edit&, ServiceState&>> Service::transition_if(
    const framework::App& app, Logged logged, Condition&& applies, Edit&& edit) {
  using Result = std::invoke_result_t<Edit&, ServiceState&>;
  static_assert(detail::is_expected<Result>, "a conditional edit returns a std::expected");
  std::optional<Result> result;
  std::optional<UpdateState> copy;  // made under the lock: the record at this revision
  locked([&](ServiceState& s) {
    if (!applies(std::as_const(s))) return;
    result.emplace(edit(s));
    if (!result->has_value()) return;  // refused: the edit changed nothing
    ++s.state.revision;
    copy = s.state;
  });
  if (copy) publish_copy(app, *copy, logged);
  return result;
}

template <class Section>
std::invoke_result_t<Section&, const ServiceState&> Service::inspect(Section&& section) {
  return locked([&](ServiceState& s) { return section(std::as_const(s)); });
}

// Whole seconds since 1970 on the wall clock; 0 before it.
std::uint64_t unix_time_secs(const framework::Clock& clock);

// --- Reading -----------------------------------------------------------------------------------

// A copy of the state; throws UpdateStateFault when the state lock is broken.
UpdateState state_snapshot(Service& service);
// The preferences of a fresh snapshot, or "UPDATE_PREFERENCES_UNAVAILABLE".
std::expected<Preferences, UpdateError> current_preferences(Service& service);
// Writes the "desktop_update" record of `state`.
void log_update_status(Service& service, const UpdateState& state);

// --- Transitions -------------------------------------------------------------------------------
// Each is one Service::transition: when it changes the record it adds 1 to `revision` and
// announces the new record; none reports anything to its caller (but the download's opening,
// whose preferences write may fail). Each throws UpdateStateFault when the state lock is broken.

void clear_operation_id(Service& service, const framework::App& app);

// Whether a download clears the snooze as it begins: one the user asked for does.
enum class SnoozeClearing { keep, clear };

// `operationId` = the id; `downloadedBytes` 0; `totalBytes` null; with SnoozeClearing::clear also
// `snoozedCandidate` null and `snoozedUntil` 0, written to the preferences file in the same
// section (also when nothing was snoozed). Fails with "UPDATE_PREFERENCES_UNAVAILABLE" (clearing
// without preferences) or the write's failure, and then changes nothing.
std::expected<void, UpdateError> begin_download_operation(Service& service,
                                                          const framework::App& app,
                                                          std::string operation_id,
                                                          SnoozeClearing snooze);
void set_operation_id(Service& service, const framework::App& app, std::string operation_id);
// Replaces the remembered candidate (no package yet) and shows it; progress is reset.
void set_candidate(Service& service, const framework::App& app, UpdateRelease update,
                   std::string candidate_id, std::string fingerprint);
void reset_download_progress(Service& service, const framework::App& app);
// Forgets the candidate; `notes` stays.
void clear_candidate(Service& service, const framework::App& app);
void set_download_progress(Service& service, const framework::App& app, std::uint64_t received,
                           std::optional<std::uint64_t> total);
// Ends a download: with the cancel flag set the bytes are dropped and the status is "available";
// otherwise they become the candidate's package and the status is "ready".
void finish_download(Service& service, const framework::App& app,
                     framework::DownloadedPackage package);
// Closes the pending save acknowledgement and clears `operationId`.
void end_save_handshake(Service& service, const framework::App& app);
void mark_checked(Service& service, const framework::App& app);
// `status` = the word, `error` = null; logged.
void set_status(Service& service, const framework::App& app, UpdateStatus status);
// The failure's status and its published text in `error`; clears `operationId`, closes a pending
// save acknowledgement and drops a downloaded package (the candidate stays); ends an automatic
// download's mark. Logged. Only a failure published as "UPDATE_CHANNEL_UNAVAILABLE",
// "UPDATE_WITHDRAWN" or "DISTRIBUTION_PAUSED" alone has a status of its own; with a detail or
// causes it is "failed", as is every other failure.
void fail_operation(Service& service, const framework::App& app, const UpdateError& failure);

// Stores `next` as the state's preferences after writing it to the preferences file, inside a
// transition's edit (the state lock held): the file and the state change together or not at all.
std::expected<void, UpdateError> store_preferences(Service& service, ServiceState& state,
                                                   Preferences next);

}  // namespace updater
