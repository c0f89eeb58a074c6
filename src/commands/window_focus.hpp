// Bringing the main window to the user, and sending it back to the start page when it has left
// the dashboard and sign-in pages of the web app: the shell's tray, menu and deep links and the
// companion windows all call these.
#pragma once

#include <string_view>

#include "commands/result.hpp"
#include "framework/app.hpp"

namespace commands {

inline constexpr std::string_view kMainWindowNotFound = "Main window was not found";

// Navigates the main window home first when it shows another page of the web app (a failure of
// that is dropped), then shows, unminimizes and focuses it, stopping at the first failure.
CommandResult<> focus_main_window(const framework::App& app);

// Navigates the main window to the web base URL joined with "/dashboard/chat".
CommandResult<> navigate_main_window_home(const framework::App& app);

}  // namespace commands
