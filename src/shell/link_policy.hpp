// Where the main window may go, what happens to its requests for new windows, and which links a
// page may open in the system browser (`open_external_url`). The main window shows the web app's
// dashboard and sign-in pages and nothing else.
#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/url.hpp"

namespace shell {

inline constexpr std::string_view kOnlyWebLinksExternally =
    "Only http and https URLs can be opened externally.";
inline constexpr std::string_view kOnlyAppLinksExternally =
    "Only Brambleton URLs can be opened externally.";

// The main window's navigation handler; true lets the navigation happen. Deep links are handed to
// the pages, foreign http(s) pages go to the browser, other pages of the web app send the window
// home; every failure on the way is dropped.
bool on_main_window_navigation(const framework::App& app, const support::Url& url);

// The main window's new-window handler; the same as every window's
// (page_calls::open_external_if_web).
framework::NewWindowResponse on_main_window_new_window(const framework::App& app,
                                                       const support::Url& url);

// The command: opens a page of the web app (only) in the system browser.
page_calls::CommandResult<> open_external_url(const framework::App& app,
                                              const framework::Window& window,
                                              std::string_view url);

}  // namespace shell
