// Registrations on the application builder.
#include "shell/app_builder.hpp"

#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"

namespace shell {

framework::Builder make_builder() {
  framework::Builder builder;
  builder.single_instance([](framework::App&, std::vector<std::string>, std::string) {})
      .deep_link()
      .opener(true)
      .updater()
      .dialog()
      .invoke_handler(handle_ipc_invoke)
      .on_menu_event([](framework::App&, const framework::MenuEvent&) {})
      .on_tray_icon_event([](framework::App&, const framework::TrayIconEvent&) {})
      .setup(setup_app)
      .on_window_event([](const framework::Window&, framework::WindowEvent&) {});
  return builder;
}

}  // namespace shell
