// The main window: the web app's start page in a window built from the `main` template, with the
// page bridge script in every top-level document.
#pragma once

#include "framework/app.hpp"
#include "shell/command_error.hpp"

namespace shell {

CommandResult<> create_main_window(framework::App& app);

}  // namespace shell
