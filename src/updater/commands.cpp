// The update commands' entry points, with the common steps around their bodies, and the bodies
// that edit the service's state.
#include "updater/commands.hpp"

#include <type_traits>
#include <utility>

#include "page_calls/arguments.hpp"
#include "support/time_math.hpp"
#include "updater/launcher.hpp"
#include "updater/policy.hpp"

namespace updater {
namespace {

// The common steps of the commands that read and edit the state: the caller check, the
// `Service`, then `body` with it; a body's failure is answered as its published text. A broken
// state lock on the main thread is answered, never fatal.
template <class Body>
auto with_service(const framework::App& app, const framework::Window& window, Body&& body) {
  using Answer = std::invoke_result_t<Body&, Service&>;  // a std::expected<T, UpdateError>
  using Result = page_calls::CommandResult<typename Answer::value_type>;
  // A refusal here is already the text for the page, so it is passed on as it stands;
  // describe_update_error is for the body's own failures.
  auto service = service_for(app, window);
  if (!service) return Result(std::unexpect, std::move(service.error()));
  // The `try` covers the body and the conversion of its answer. The body has finished before this
  // function returns, which is why the callers' lambdas may capture their arguments by reference.
  try {
    Answer answer = body(**service);
    if (!answer) return Result(std::unexpect, describe_update_error(answer.error()));
    // A body without a value has nothing to move out, so the two cases need separate branches at
    // compile time.
    if constexpr (std::is_void_v<typename Answer::value_type>) {
      return Result();
    } else {
      return Result(std::move(*answer));
    }
  } catch (const UpdateStateFault&) {
    // Turns only this exception into an answer; any other one passes through to the dispatcher.
    return Result(std::unexpect, kUpdateStateUnavailable);
  }
}

}  // namespace

page_calls::CommandResult<support::OrderedJson> get_update_state(const framework::App& app,
                                                                 const framework::Window& window) {
  // The return type is spelled out because with_service reads `value_type` from it and tests the
  // answer for failure. This body returns no failure of its own.
  return with_service(app, window,
                      [](Service& service) -> std::expected<support::OrderedJson, UpdateError> {
                        return update_state_to_json(state_snapshot(service));
                      });
}

page_calls::CommandResult<> cancel_update_action(const framework::App& app,
                                                 const framework::Window& window,
                                                 std::string_view operation_id) {
  return with_service(
      app, window, [&](Service& service) { return cancel_operation(service, app, operation_id); });
}

page_calls::CommandResult<> acknowledge_update_save(const framework::App& app,
                                                    const framework::Window& window,
                                                    std::string_view operation_id,
                                                    std::optional<std::string> error) {
  return with_service(app, window, [&](Service& service) {
    // Moving out of the captured `error` is sound because with_service calls the body at most
    // once.
    return service.record_save_acknowledgement(operation_id, std::move(error));
  });
}

page_calls::CommandResult<> set_update_preferences(const framework::App& app,
                                                   const framework::Window& window,
                                                   UpdateChannel channel, bool auto_check,
                                                   bool auto_download) {
  return with_service(app, window, [&](Service& service) {
    return apply_update_preferences(service, app, channel, auto_check, auto_download);
  });
}

page_calls::CommandResult<> snooze_update(const framework::App& app,
                                          const framework::Window& window,
                                          std::string_view candidate_id) {
  return with_service(
      app, window, [&](Service& service) { return snooze_candidate(service, app, candidate_id); });
}

page_calls::CommandResult<> check_for_updates(const framework::App& app,
                                              const framework::Window& window) {
  // Skips with_service and returns the launcher's answer unchanged. A check works on no particular
  // candidate, hence the nullopt.
  return spawn_update_action(app, window, UpdateAction::check, std::nullopt);
}

page_calls::CommandResult<> download_update(const framework::App& app,
                                            const framework::Window& window,
                                            std::string candidate_id) {
  // The id is owned and moved on, unlike the string_view ids above, whose commands finish with
  // them before returning.
  return spawn_update_action(app, window, UpdateAction::download, std::move(candidate_id));
}

page_calls::CommandResult<> install_update(const framework::App& app,
                                           const framework::Window& window,
                                           std::string candidate_id) {
  return spawn_update_action(app, window, UpdateAction::install, std::move(candidate_id));
}

page_calls::CommandResult<UpdateChannel> read_update_channel_argument(const support::Json& value) {
  // The result is a position in this list, so the order here and the test for 0 below must change
  // together: "stable" gives 0, "preview" gives 1.
  auto index = page_calls::read_unit_variant(
      value, {to_string(UpdateChannel::stable), to_string(UpdateChannel::preview)});
  if (!index) return std::unexpected(index.error());
  return *index == 0 ? UpdateChannel::stable : UpdateChannel::preview;
}

// --- Bodies ----------------------------------------------------------------------------------

std::expected<void, UpdateError> cancel_operation(Service& service, const framework::App& app,
                                                  std::string_view operation_id) {
  // The decision and the flag in one look at the state; the snooze is a transition of its own.
  auto cancelled = service.inspect(
      [&](const ServiceState& s) -> std::expected<std::optional<std::string>, UpdateError> {
        // Answers in two layers: a failure when nothing may be cancelled, otherwise the candidate
        // to snooze, or nullopt when none is to be snoozed.
        const UpdateState& state = s.state;
        const bool transferring =
            state.status == UpdateStatus::downloading || state.status == UpdateStatus::verifying;
        const bool installing = state.status == UpdateStatus::preparing ||
                                state.status == UpdateStatus::waiting_for_idle;
        // Both the id and the status must fit, so a late request carrying an earlier operation's
        // id cannot stop the one running now.
        if (state.operation_id != operation_id || !(transferring || installing)) {
          return failure(kUpdateNotCancellable);
        }
        // This only raises the flag. The running download sees it through the pointer run_download
        // gives its request runner, and run_download lowers it again before its next download
        // begins.
        service.cancel().store(true);
        // A cancelled download is not started again by the next automatic check.
        return transferring ? state.candidate_id : std::nullopt;
      });
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  // By now the flag is raised, so a failed snooze is answered as a failure while the cancellation
  // stands. An installation in "preparing", for example, yields nullopt and skips this step.
  if (*cancelled) return snooze_candidate(service, app, **cancelled);
  return {};
}

std::expected<void, UpdateError> apply_update_preferences(Service& service,
                                                          const framework::App& app,
                                                          UpdateChannel channel, bool auto_check,
                                                          bool auto_download) {
  // Held to the end of this body when it was free; given back on every way out.
  auto permit = service.operation_lock().try_acquire();
  // Does not wait: a permit held elsewhere leads straight to the narrower rule below.
  if (!permit) {
    // Only a running download on the same channel may have its choices changed under it.
    const UpdateState snapshot = state_snapshot(service);
    if (!snapshot.preferences) return failure(kUpdatePreferencesUnavailable);
    // While a "stable" download runs, a call with "stable" and automatic downloads off goes on,
    // and one with "preview" is refused. "verifying" is refused even on the same channel.
    if (snapshot.status != UpdateStatus::downloading || snapshot.preferences->channel != channel) {
      return failure(kUpdateBusy);
    }
  }
  return service.transition(
      app, Logged::no, [&](ServiceState& s) -> std::expected<void, UpdateError> {
        UpdateState& state = s.state;
        // Tested again because the check above is skipped when the permit was free, and otherwise
        // the state may have changed since the snapshot.
        if (!state.preferences) return failure(kUpdatePreferencesUnavailable);

        // Settled before store_preferences, which is handed the whole state, and needed again
        // after it.
        const bool channel_changed = state.preferences->channel != channel;
        // The snooze survives when only the automatic choices change.
        Preferences next =
            channel_changed ? without_snooze(*state.preferences) : *state.preferences;
        next.channel = channel;
        next.auto_check = auto_check;
        next.auto_download = auto_download;
        // Written in the transition, so the file and the state change together or not at all.
        if (auto stored = store_preferences(service, s, std::move(next)); !stored) return stored;
        // Reached only after a successful store, so a failed write leaves the candidate and status
        // alone. Going from "stable" to "preview" drops an available candidate; a later
        // run_download with its id then answers kUpdateCandidateExpired.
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

std::expected<void, UpdateError> snooze_candidate(Service& service, const framework::App& app,
                                                  std::string_view candidate_id) {
  // Saturating, so a clock near the top of the range cannot wrap round to a time already past. At
  // 1000000 seconds, a day's snooze ends at 1086400.
  const std::uint64_t until = support::saturating_add(unix_time_secs(app.clock()), kSnoozeSeconds);
  return service.transition(app, Logged::no,
                            [&](ServiceState& s) -> std::expected<void, UpdateError> {
                              // Compared inside the transition, so the id is matched against the
                              // very candidate whose fingerprint is stored below.
                              if (!s.candidate || s.candidate->candidate_id != candidate_id) {
                                return failure(kUpdateCandidateExpired);
                              }
                              UpdateState& state = s.state;
                              if (!state.preferences) return failure(kUpdatePreferencesUnavailable);
                              // Edits a copy, so the choices in the state are not touched before
                              // store_preferences runs.
                              Preferences next = *state.preferences;
                              // The caller names the candidate by id, but the snooze keeps its
                              // fingerprint, which is what should_download_automatically is given
                              // to compare.
                              next.snoozed_candidate = s.candidate->fingerprint;
                              next.snoozed_until = until;
                              return store_preferences(service, s, std::move(next));
                            });
}

}  // namespace updater
