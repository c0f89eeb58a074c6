// What happens when a window's close is requested, a tray-menu item is chosen or the tray icon is
// clicked. The main window lives on behind the tray until the menu's quit; every failure on these
// paths is dropped, as nobody is there to be told.
#pragma once

#include <string_view>

#include "framework/app.hpp"

namespace shell {

// Whether the tray menu's quit has run for this application. The mark is kept in the application's
// managed state: set once, by the quit just before the exit request, and never cleared; while it
// is set, closes of the main and hub windows are no longer intercepted.
bool app_quitting(const framework::App& app);
// Sets that mark, registering the state on first use.
void mark_app_quitting(const framework::App& app);

// The window-event listener: `preview` is torn down; before quitting, `hub` turns its close into
// a notice and every other window (the main one) is hidden instead of closed. A destroyed hub
// window tells the main page.
void handle_window_event(const framework::Window& window, framework::WindowEvent& event);

// The menu-event listener: "open" brings the main window forward, "update" starts the update
// check, "quit" stops the local host, marks the quit and exits with 0; other ids do nothing.
void handle_menu_event(const framework::App& app, std::string_view id);

// The tray-icon listener: a left click on its release, or a double click with any button, brings
// the main window forward.
void handle_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event);

}  // namespace shell
