// The main window: the web app's start page in a window built from the `main` template, with the
// page bridge script in every top-level document; and the command that brings it forward.
#pragma once

#include "framework/app.hpp"
#include "page_calls/result.hpp"

namespace shell {

page_calls::CommandResult<> create_main_window(framework::App& app);

// The command: the lenient main-window check, then focus_main_window.
page_calls::CommandResult<> show_main_window(const framework::App& app,
                                             const framework::Window& window);

}  // namespace shell
