// The update commands: the entry points the dispatcher calls once it has extracted the arguments,
// and the bodies of those that read and edit the service's state. An entry point runs the strict
// main-window check on the calling window, takes the `Service` ("UPDATE_STATE_UNAVAILABLE" when
// there is none, or when its state lock is broken) and then its body; the three that start an
// operation hand it to the launcher (updater/launcher.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"
#include "updater/preferences.hpp"
#include "updater/service.hpp"
#include "updater/update_error.hpp"

namespace updater {

// `get_update_state`: the whole record.
page_calls::CommandResult<support::OrderedJson> get_update_state(const framework::App& app,
                                                                 const framework::Window& window);

// `cancel_update_download` and `cancel_update_install`: either cancels whichever operation runs.
page_calls::CommandResult<> cancel_update_action(const framework::App& app,
                                                 const framework::Window& window,
                                                 std::string_view operation_id);

// `acknowledge_update_save`: `error` absent or null means the page saved its work.
page_calls::CommandResult<> acknowledge_update_save(const framework::App& app,
                                                    const framework::Window& window,
                                                    std::string_view operation_id,
                                                    std::optional<std::string> error);

// `set_update_preferences`.
page_calls::CommandResult<> set_update_preferences(const framework::App& app,
                                                   const framework::Window& window,
                                                   UpdateChannel channel, bool auto_check,
                                                   bool auto_download);

// `check_for_updates`, `download_update` and `install_update`: the operation starts as a task
// (updater/launcher.hpp) and the command answers null, or "UPDATE_BUSY" while another runs.
page_calls::CommandResult<> check_for_updates(const framework::App& app,
                                              const framework::Window& window);
page_calls::CommandResult<> download_update(const framework::App& app,
                                            const framework::Window& window,
                                            std::string candidate_id);
page_calls::CommandResult<> install_update(const framework::App& app,
                                           const framework::Window& window,
                                           std::string candidate_id);

// `snooze_update`.
page_calls::CommandResult<> snooze_update(const framework::App& app,
                                          const framework::Window& window,
                                          std::string_view candidate_id);

// The `channel` argument: "stable" or "preview" exactly, or a one-key object naming one of them
// with a null value. Otherwise the reader's detail for the argument failure.
page_calls::CommandResult<UpdateChannel> read_update_channel_argument(const support::Json& value);

// --- Bodies ----------------------------------------------------------------------------------
// Each answers nothing or a failure, which the entry points answer the page as its text. A broken
// state lock throws UpdateStateFault, which the entry points answer as "UPDATE_STATE_UNAVAILABLE".
// A body that changes the state does it, its file write included, in one transition.
// (`acknowledge_update_save`'s body is Service::record_save_acknowledgement.)

// Sets the cancel flag when `operation_id` names the running download or installation (status
// "downloading", "verifying", "preparing" or "waitingForIdle"); cancelling a download also
// snoozes its candidate. Otherwise "UPDATE_NOT_CANCELLABLE".
std::expected<void, UpdateError> cancel_operation(Service& service, const framework::App& app,
                                                  std::string_view operation_id);

// Stores and writes the three choices; another channel also clears the snooze, forgets the
// candidate and sets "idle". Refused as "UPDATE_BUSY" while an operation runs, except a download
// on the same channel; turning automatic downloads off stops a check's automatic download.
std::expected<void, UpdateError> apply_update_preferences(Service& service,
                                                          const framework::App& app,
                                                          UpdateChannel channel, bool auto_check,
                                                          bool auto_download);

// Snoozes the remembered candidate for a day when `candidate_id` names it, else
// "UPDATE_CANDIDATE_EXPIRED".
std::expected<void, UpdateError> snooze_candidate(Service& service, const framework::App& app,
                                                  std::string_view candidate_id);

}  // namespace updater
