// Bringing a window to the user (shown, un-minimized, focused), the main window in particular, and
// sending the main window back to the start page when it has left the dashboard and sign-in pages
// of the web app. The shell's tray, menu and deep links and the companion windows all use these.
//
//   return bring_forward(hub);                                  // stops at the first failure
//   (void)bring_forward(main, OnFailure::carry_on);             // every step, failures dropped
//   (void)bring_forward(opener, OnFailure::carry_on, Unminimize::no);
#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "page_calls/result.hpp"

namespace page_calls {

inline constexpr std::string_view kMainWindowNotFound = "Main window was not found";

// After a failed step: stop there, or run the remaining steps all the same.
enum class OnFailure { stop, carry_on };
// Whether a minimized window is restored as well.
enum class Unminimize { yes, no };

// Shows the window, un-minimizes it (unless left out) and gives it the focus, in this order.
// Answers the first failure's text.
CommandResult<> bring_forward(const framework::Window& window,
                              OnFailure on_failure = OnFailure::stop,
                              Unminimize unminimize = Unminimize::yes);

// Navigates the main window home first when it shows another page of the web app (a failure of
// that is dropped), then brings it forward, stopping at the first failure.
CommandResult<> focus_main_window(const framework::App& app);

// Navigates the main window to the web base URL joined with "/dashboard/chat".
CommandResult<> navigate_main_window_home(const framework::App& app);

}  // namespace page_calls
