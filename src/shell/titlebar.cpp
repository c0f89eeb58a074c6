// Title-bar actions on the calling window.
#include "shell/titlebar.hpp"

#include "commands/access.hpp"
#include "commands/arguments.hpp"

namespace shell {
commands::CommandResult<TitlebarAction> read_titlebar_action(const support::Json& value) {
  auto index = commands::read_unit_variant(value, {"drag", "toggleMaximize"});
  if (!index) return std::unexpected(index.error());
  return *index == 0 ? TitlebarAction::drag : TitlebarAction::toggle_maximize;
}

commands::CommandResult<> desktop_titlebar_action(const framework::App& /*app*/,
                                                  const framework::Window& window,
                                                  TitlebarAction action) {
  if (auto allowed =
          commands::ensure_main_window_access(window, commands::MainWindowAccess::allow_auth_pages);
      !allowed) {
    return allowed;
  }
  // A full-screen window has no title bar to stand in for: the call changes nothing.
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::unexpected(fullscreen.error().message);
  if (*fullscreen) return {};

  switch (action) {
    case TitlebarAction::drag:
      return commands::from_framework(window.start_dragging());
    case TitlebarAction::toggle_maximize: {
      auto maximized = window.is_maximized();
      if (!maximized) return std::unexpected(maximized.error().message);
      return commands::from_framework(*maximized ? window.unmaximize() : window.maximize());
    }
  }
  return {};
}

}  // namespace shell
