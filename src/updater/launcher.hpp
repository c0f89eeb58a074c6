// The launcher of the commands that start an update operation (`check_for_updates`,
// `download_update`, `install_update`): the strict main-window check, the `Service`, then the
// operation permit, tried once ("UPDATE_BUSY" when another operation holds it); the operation then
// runs as a task on the worker pool and the command answers null at once. Everything that happens
// later reaches the page as the state's status and error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/single_permit.hpp"
#include "updater/service.hpp"

namespace updater {

enum class UpdateAction { check, download, install };

// What every update command does first once its arguments are read: the strict main-window check,
// then the `Service` ("UPDATE_STATE_UNAVAILABLE" when there is none).
page_calls::CommandResult<Service*> service_for(const framework::App& app,
                                                const framework::Window& window);

// The launcher's steps after the command's arguments were read; `candidate_id` is the download's
// and the installation's (none for a check).
page_calls::CommandResult<> spawn_update_action(const framework::App& app,
                                                const framework::Window& window,
                                                UpdateAction action,
                                                std::optional<std::string> candidate_id);

// The launched task: runs the action's flow, publishes its failure through `fail_operation`, and
// only then gives `permit` back (on every way out, an internal fault included).
void run_update_action(Service& service, const framework::App& app, UpdateAction action,
                       std::string_view candidate_id, support::SinglePermit::Permit permit);

}  // namespace updater
