// The entry points of the update commands that read and edit the service's state. Each runs, after
// the dispatcher has extracted its arguments, the strict main-window check on the calling window,
// takes the `Service` ("UPDATE_STATE_UNAVAILABLE" when there is none, or when its state lock is
// broken) and then its body in service.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "framework/app.hpp"
#include "support/json.hpp"
#include "updater/preferences.hpp"

namespace updater {

// `get_update_state`: the whole record.
commands::CommandResult<support::OrderedJson> get_update_state(const framework::App& app,
                                                               const framework::Window& window);

// `cancel_update_download` and `cancel_update_install`: either cancels whichever operation runs.
commands::CommandResult<> cancel_update_action(const framework::App& app,
                                               const framework::Window& window,
                                               std::string_view operation_id);

// `acknowledge_update_save`: `error` absent or null means the page saved its work.
commands::CommandResult<> acknowledge_update_save(const framework::App& app,
                                                  const framework::Window& window,
                                                  std::string_view operation_id,
                                                  std::optional<std::string> error);

// `set_update_preferences`.
commands::CommandResult<> set_update_preferences(const framework::App& app,
                                                 const framework::Window& window,
                                                 UpdateChannel channel, bool auto_check,
                                                 bool auto_download);

// `check_for_updates`, `download_update` and `install_update`: the operation starts as a task
// (updater/launcher.hpp) and the command answers null, or "UPDATE_BUSY" while another runs.
commands::CommandResult<> check_for_updates(const framework::App& app,
                                            const framework::Window& window);
commands::CommandResult<> download_update(const framework::App& app,
                                          const framework::Window& window,
                                          std::string candidate_id);
commands::CommandResult<> install_update(const framework::App& app, const framework::Window& window,
                                         std::string candidate_id);

// `snooze_update`.
commands::CommandResult<> snooze_update(const framework::App& app, const framework::Window& window,
                                        std::string_view candidate_id);

// The `channel` argument: "stable" or "preview" exactly, or a one-key object naming one of them
// with a null value. Otherwise the reader's detail for the argument failure.
commands::CommandResult<UpdateChannel> read_update_channel_argument(const support::Json& value);

}  // namespace updater
