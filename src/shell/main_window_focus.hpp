// Bringing the main window to the user, and sending it back to the start page when it has left
// the dashboard and sign-in pages of the web app.
#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "shell/command_error.hpp"

namespace shell {

inline constexpr std::string_view kMainWindowNotFound = "Main window was not found";

// Navigates the main window home first when it shows another page of the web app (a failure of
// that is dropped), then shows, unminimizes and focuses it, stopping at the first failure.
CommandResult<> focus_main_window(const framework::App& app);

// Navigates the main window to the web base URL joined with "/dashboard/chat".
CommandResult<> navigate_main_window_home(const framework::App& app);

// The command: the lenient main-window check, then focus_main_window.
CommandResult<> show_main_window(const framework::App& app, const framework::Window& window);

}  // namespace shell
