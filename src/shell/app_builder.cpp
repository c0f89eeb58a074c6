// Registrations on the application builder, in the program's fixed order: the five components,
// the command handler, the menu, tray and setup hooks, and the window-event listener.
#include "shell/app_builder.hpp"

#include "shell/deep_links.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "shell/window_events.hpp"

namespace shell {

framework::Builder make_builder() {
  framework::Builder builder;
  builder.single_instance(on_second_instance)
      .deep_link()
      .opener(true)
      .updater()
      .dialog()
      .invoke_handler(handle_ipc_invoke)
      .on_menu_event([](framework::App& app, const framework::MenuEvent& event) {
        handle_menu_event(app, event.id);
      })
      .on_tray_icon_event(handle_tray_icon_event)
      .setup(setup_app)
      .on_window_event(handle_window_event);
  return builder;
}

}  // namespace shell
