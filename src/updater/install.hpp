// The installation of the downloaded candidate: readiness, a first re-verification, the user's
// confirmation, "preparing", the host activity gate's hold where one is registered, the save
// handshake with the main page, the wait for local-host work to end, a second (cancellable)
// re-verification, the commit under one hold of the state lock ("installing", `expectedVersion`
// written, the package taken out), then the update component's install.
//
//   if (auto done = run_install(service, app, candidate_id); !done)
//     report_flow_failure(service, app, done.error());
//
// Once the installer has started the program is handing over: the application exits with 0, the
// run keeps its caller's permit until the application stops and publishes nothing more.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "updater/flows.hpp"
#include "updater/network.hpp"
#include "updater/service.hpp"

namespace updater {

inline constexpr std::string_view kUpdateNotReady = "UPDATE_NOT_READY";
inline constexpr std::string_view kUpdateConfirmationClosed = "UPDATE_CONFIRMATION_CLOSED";
inline constexpr std::string_view kUpdateMainWindowMissing = "UPDATE_MAIN_WINDOW_MISSING";
inline constexpr std::string_view kUpdateSaveStateUnknown = "UPDATE_SAVE_STATE_UNKNOWN";
inline constexpr std::string_view kUpdateSaveUnavailable = "UPDATE_SAVE_UNAVAILABLE";
inline constexpr std::string_view kUpdateSaveTimeout = "UPDATE_SAVE_TIMEOUT";
inline constexpr std::string_view kUpdateLocalTasksTimeout = "UPDATE_LOCAL_TASKS_TIMEOUT";
// With the update component's text as the detail.
inline constexpr std::string_view kUpdateInstall = "UPDATE_INSTALL";

inline constexpr std::string_view kUpdateSaveEvent = "brambleton:update-save";
inline constexpr std::string_view kInstallDialogTitle = "Software update";
// The version takes the place of "{}".
inline constexpr std::string_view kInstallDialogText =
    "Install Brambleton {}, and restart? Your work will be saved first.";

// The page's time to save, from the save event on; the wait looks at the cancel flag each tick
// that passes without an answer.
inline constexpr std::chrono::seconds kSaveAcknowledgementTimeout{10};
inline constexpr std::chrono::milliseconds kInstallTick{100};
// Local-host work still running this long (whole seconds) after "waitingForIdle" fails the run.
inline constexpr std::chrono::seconds kLocalTasksTimeout{600};

// The host activity gate as the installation uses it, in managed state where the platform
// registers one. `begin_update` answers the hold (released when its last copy goes) or the
// refusal text; `is_idle` tells whether no local-host work holds a lease.
struct InstallHostGate {
  std::function<std::expected<std::shared_ptr<void>, std::string>()> begin_update;
  std::function<bool()> is_idle;
};

// The dialog text for `version`.
std::string install_dialog_text(std::string_view version);

// run_install itself is declared with the other flows (updater/flows.hpp). It answers success when
// the user or the page cancelled (the state back at "ready", or untouched when the dialog was
// cancelled), when the application is stopping, and once the installer has started.

}  // namespace updater
