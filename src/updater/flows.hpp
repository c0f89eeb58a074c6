// The three update operations that run under the operation permit, as the launcher, the
// background loop and the tray menu start them. Each answers success or the failure that its
// starter hands to `fail_operation`, which publishes it; each throws UpdateStateFault when the
// state lock is broken. A flow that ends because the application stops (or because the installer
// has taken over) answers whatever it answers: its starter publishes nothing once the application's
// stop has been requested (report_flow_failure).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "updater/service.hpp"
#include "updater/update_error.hpp"

namespace updater {

using FlowResult = std::expected<void, UpdateError>;

// Asks the update server whether a newer version is offered and remembers it as the candidate;
// with automatic downloads on, downloads it too.
FlowResult run_check(Service& service, const framework::App& app);

// Downloads the remembered candidate's package when `candidate_id` names it. `automatic` marks a
// check's own download, which leaves the snooze alone and stops when automatic downloads are
// turned off.
FlowResult run_download(Service& service, const framework::App& app, std::string_view candidate_id,
                        bool automatic);

// Installs the downloaded package of the candidate `candidate_id` names, after the user's
// confirmation and the page's save. On success the installer runs and the application is ending.
FlowResult run_install(Service& service, const framework::App& app, std::string_view candidate_id);

// Hands a flow's failure to `fail_operation`, unless the application is stopping (then a flow's
// end is no failure of the update, and nothing is published). Answers whether it was published.
bool report_flow_failure(Service& service, const framework::App& app, const UpdateError& failure);

}  // namespace updater
