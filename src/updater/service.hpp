// The update service's state and the only ways it changes. One `Service` lives in managed state
// for the whole run; it holds the record the main page sees (`UpdateState`), the remembered
// candidate, the pending save acknowledgement of an installation, the one-permit operation lock
// and the two flags a running operation watches.
//
// Every change of the visible record goes through a transition: the edit, `revision` + 1 and a
// copy are made under the state lock; after the lock is released the copy is announced as
// "brambleton:update" (only to a main window on a dashboard page), and status changes and failures
// are written to the diagnostic log whether or not anything was announced.
//
//   set_status(service, app, UpdateStatus::checking);
//   fail_operation(service, app, "UPDATE_WITHDRAWN");   // status "withdrawn"
//   UpdateState now = state_snapshot(service);           // throws UpdateStateFault when broken
//
// Lock order: the operation lock is only tried, never while the state lock is held; the state
// lock is never held across an emission, a log write, a wait or a network request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "support/json.hpp"
#include "support/one_shot.hpp"
#include "support/poison_mutex.hpp"
#include "support/semver.hpp"
#include "support/single_permit.hpp"
#include "updater/diagnostic_log.hpp"
#include "updater/network.hpp"
#include "updater/preferences.hpp"

namespace updater {

inline constexpr std::uint32_t kUpdateProtocolVersion = 1;
inline constexpr std::string_view kUpdateEvent = "brambleton:update";

inline constexpr std::string_view kUpdateStateUnavailable = "UPDATE_STATE_UNAVAILABLE";
inline constexpr std::string_view kUpdatePreferencesUnavailable = "UPDATE_PREFERENCES_UNAVAILABLE";
inline constexpr std::string_view kUpdateBusy = "UPDATE_BUSY";
inline constexpr std::string_view kUpdateNotCancellable = "UPDATE_NOT_CANCELLABLE";
inline constexpr std::string_view kUpdateOperationExpired = "UPDATE_OPERATION_EXPIRED";
inline constexpr std::string_view kUpdateSaveNotPending = "UPDATE_SAVE_NOT_PENDING";
inline constexpr std::string_view kUpdateSaveFailedPrefix = "UPDATE_SAVE_FAILED: ";
inline constexpr std::string_view kUpdateNotAppliedPrefix = "UPDATE_NOT_APPLIED: expected ";

// Budgets of the network-bound operations, from their creation.
inline constexpr std::chrono::seconds kCheckBudget{50};
inline constexpr std::chrono::seconds kDownloadBudget{1200};
// How long a snooze keeps a candidate from being offered again.
inline constexpr std::uint64_t kSnoozeSeconds = 86400;

enum class UpdateStatus : std::uint8_t {
  idle,
  checking,
  up_to_date,
  waiting_for_stable,
  available,
  downloading,
  verifying,
  ready,
  preparing,
  waiting_for_idle,
  installing,
  failed,
  channel_unavailable,
  withdrawn,
  distribution_paused,
};

// The status word the page sees: "idle", "upToDate", "waitingForIdle", ...
std::string_view to_string(UpdateStatus status) noexcept;

// The status a failure text leads to: "UPDATE_CHANNEL_UNAVAILABLE", "UPDATE_WITHDRAWN" and
// "DISTRIBUTION_PAUSED", each as the whole text, have their own; everything else is "failed".
UpdateStatus status_after_failure(std::string_view failure) noexcept;

// The record the page sees; written with exactly these 13 keys in this order, absent as null.
struct UpdateState {
  std::uint32_t protocol_version = kUpdateProtocolVersion;
  std::uint64_t revision = 0;
  std::string current_version;
  UpdateStatus status = UpdateStatus::idle;
  std::optional<Preferences> preferences;  // none only when reading them failed at start-up
  std::optional<std::string> candidate_id;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> last_checked;  // Unix seconds
  std::optional<std::string> error;
  std::optional<std::string> operation_id;  // a running download or confirmed installation

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

support::OrderedJson update_state_to_json(const UpdateState& state);
// The compact JSON text: the answer of `get_update_state` and the event's payload.
std::string serialize_update_state(const UpdateState& state);

// What the update component offered, as far as the service reads it; handed back to the component
// to download and install.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
};

struct UpdateCandidate {
  UpdateRelease update;
  std::string candidate_id;            // a version-4 UUID the page quotes
  std::string fingerprint;             // identifies the same offer across checks
  std::optional<std::string> package;  // the verified installer after a finished download
};

// The page's answer to the save request of an installation: saved, or its failure text.
using SaveAcknowledgement = std::expected<void, std::string>;

// Everything under the state lock.
struct ServiceState {
  UpdateState state;
  // Present only while an installation waits for the page to save; dropping it closes the channel.
  std::optional<support::OneShotSender<SaveAcknowledgement>> pending_save_acknowledgement;
  std::optional<UpdateCandidate> candidate;
};

// The internal fault of a broken state lock: it ends the update task that meets it (whose
// operation permit is then given back); command bodies answer "UPDATE_STATE_UNAVAILABLE" instead.
class UpdateStateFault : public std::runtime_error {
 public:
  UpdateStateFault() : std::runtime_error("update state") {}
};

struct Service {
  Service(std::filesystem::path preferences_file, const std::filesystem::path& log_file,
          UpdateState initial);

  // Every write of the preferences file goes here.
  const std::filesystem::path preferences_path;
  DiagnosticLog log;
  // At most one update operation at a time; only ever tried.
  support::SinglePermit operation_lock;
  // The state lock; its poisoned mark is the broken mark a critical section left by a fault sets.
  support::PoisonMutex<ServiceState> state;
  // A request to stop the running download or installation.
  std::atomic<bool> cancel{false};
  // True while the running download is a check's automatic one.
  std::atomic<bool> automatic_download{false};
};

// Whole seconds since 1970 on the wall clock; 0 before it.
std::uint64_t unix_time_secs(const framework::Clock& clock);

// --- Start -------------------------------------------------------------------------------------

// The state the service starts in: the preferences read from `preferences_path` (the defaults
// written when there is no file), and the start-up error: the read's text (no preferences), or
// "UPDATE_NOT_APPLIED: expected <v>" when the recorded installation did not take effect. An
// `expectedVersion` equal to the running version is cleared from the file. Status "failed" with
// an error, "idle" without.
UpdateState initial_update_state(const std::filesystem::path& preferences_path,
                                 const support::Version& running_version);

// Creates the service in the per-user folder and registers it in managed state. Fails only when
// the folder cannot be located; problems with the preferences start the service as "failed".
std::expected<void, std::string> start_update_service(framework::App& app);

// --- Reading -----------------------------------------------------------------------------------

// A copy of the state; throws UpdateStateFault when the state lock is broken.
UpdateState state_snapshot(Service& service);
// The preferences of a fresh snapshot, or "UPDATE_PREFERENCES_UNAVAILABLE".
std::expected<Preferences, std::string> current_preferences(Service& service);
// Writes the "desktop_update" record of `state`.
void log_update_status(Service& service, const UpdateState& state);

// --- Transitions -------------------------------------------------------------------------------
// Each adds 1 to `revision` and announces the new record; none reports anything to its caller.
// Each throws UpdateStateFault when the state lock is broken.

void clear_operation_id(Service& service, const framework::App& app);
// `operationId` = the id; `downloadedBytes` 0; `totalBytes` null.
void begin_download_operation(Service& service, const framework::App& app,
                              std::string operation_id);
// Announces edits the caller made directly under the state lock.
void publish_state(Service& service, const framework::App& app);
void set_operation_id(Service& service, const framework::App& app, std::string operation_id);
// Replaces the remembered candidate (no package yet) and shows it; progress is reset.
void set_candidate(Service& service, const framework::App& app, UpdateRelease update,
                   std::string candidate_id, std::string fingerprint);
void reset_download_progress(Service& service, const framework::App& app);
void set_state_preferences(Service& service, const framework::App& app, Preferences preferences);
// Forgets the candidate; `notes` stays.
void clear_candidate(Service& service, const framework::App& app);
void set_download_progress(Service& service, const framework::App& app, std::uint64_t received,
                           std::optional<std::uint64_t> total);
// Ends a download: with the cancel flag set the bytes are dropped and the status is "available";
// otherwise they become the candidate's package and the status is "ready".
void finish_download(Service& service, const framework::App& app, std::string package);
// Closes the pending save acknowledgement and clears `operationId`.
void end_save_handshake(Service& service, const framework::App& app);
void mark_checked(Service& service, const framework::App& app);
// `status` = the word, `error` = null; logged.
void set_status(Service& service, const framework::App& app, UpdateStatus status);
// The failure's status and text; clears `operationId`, closes a pending save acknowledgement and
// drops a downloaded package (the candidate stays); ends an automatic download's mark. Logged.
void fail_operation(Service& service, const framework::App& app, std::string_view failure);

// --- Command bodies ----------------------------------------------------------------------------
// Each answers nothing or a failure text; a broken state lock answers "UPDATE_STATE_UNAVAILABLE".

// Sets the cancel flag when `operation_id` names the running download or installation (status
// "downloading", "verifying", "preparing" or "waitingForIdle"); cancelling a download also
// snoozes its candidate. Otherwise "UPDATE_NOT_CANCELLABLE".
std::expected<void, std::string> cancel_operation(Service& service, const framework::App& app,
                                                  std::string_view operation_id);

// Hands the page's answer to the installation waiting for it: success, or "UPDATE_SAVE_FAILED: "
// and the page's text. "UPDATE_OPERATION_EXPIRED" for another operation or a gone listener,
// "UPDATE_SAVE_NOT_PENDING" when nothing waits. Changes nothing visible.
std::expected<void, std::string> record_save_acknowledgement(Service& service,
                                                             std::string_view operation_id,
                                                             std::optional<std::string> error);

// Stores and writes the three choices; another channel also clears the snooze, forgets the
// candidate and sets "idle". Refused as "UPDATE_BUSY" while an operation runs, except a download
// on the same channel; turning automatic downloads off stops a check's automatic download.
std::expected<void, std::string> apply_update_preferences(Service& service,
                                                          const framework::App& app,
                                                          UpdateChannel channel, bool auto_check,
                                                          bool auto_download);

// Snoozes the remembered candidate for a day when `candidate_id` names it, else
// "UPDATE_CANDIDATE_EXPIRED".
std::expected<void, std::string> snooze_candidate(Service& service, const framework::App& app,
                                                  std::string_view candidate_id);

}  // namespace updater
