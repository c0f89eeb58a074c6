// The main window: the web app's start page in a window built from the `main` template, with the
// page bridge script in every top-level document; and the command that brings it forward.
#pragma once

#include "commands/result.hpp"
#include "framework/app.hpp"

namespace shell {

commands::CommandResult<> create_main_window(framework::App& app);

// The command: the lenient main-window check, then focus_main_window.
commands::CommandResult<> show_main_window(const framework::App& app,
                                           const framework::Window& window);

}  // namespace shell
