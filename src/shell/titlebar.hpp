// `desktop_titlebar_action`: lets the web app's page act as its window's title bar (start a move
// drag, toggle maximised).
#pragma once

#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"

namespace shell {

enum class TitlebarAction { drag, toggle_maximize };

// "drag" or "toggleMaximize" (exact case), or a one-member object naming one with the value null;
// otherwise the reader's detail for the argument failure.
page_calls::CommandResult<TitlebarAction> read_titlebar_action(const support::Json& value);

// At most one change to the calling window; none while it is full-screen.
page_calls::CommandResult<> desktop_titlebar_action(const framework::App& app,
                                                    const framework::Window& window,
                                                    TitlebarAction action);

}  // namespace shell
