// The tray menu's "Check for Updates…": one update check with native message dialogs, which goes
// on, with the user's consent, into the download and the installation. Holds the operation permit
// from its start to its end, also while its question is open.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "updater/service.hpp"

namespace updater {

inline constexpr std::string_view kUpdateDialogTitle = "Software update";
inline constexpr std::string_view kBusyText = "An update operation is already running.";
inline constexpr std::string_view kUpToDateText = "Brambleton is up to date.";
inline constexpr std::string_view kWaitingForStableText =
    "Waiting for a newer stable release. Your current preview version will not be downgraded.";

// "Download Brambleton <version>?"
std::string download_question(std::string_view version);

// On the main thread, from the menu item: starts check_from_menu as a task and returns.
void start_menu_update_check(const framework::App& app);

// The menu check itself. Every failure is published through `fail_operation` and shown in a
// "Software update" dialog; a broken state lock or the application's stop ends it without one.
void check_from_menu(Service& service, const framework::App& app);

}  // namespace updater
