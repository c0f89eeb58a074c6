// Title-bar actions on the calling window.
#include "shell/titlebar.hpp"

#include "page_calls/access.hpp"
#include "page_calls/arguments.hpp"

namespace shell {
// Turns a page's argument into a title-bar action and carries it out on the window that called.
// The caller check comes first, then the full-screen test, and only then is the window touched.
page_calls::CommandResult<TitlebarAction> read_titlebar_action(const support::Json& value) {
  auto index = page_calls::read_unit_variant(value, {"drag", "toggleMaximize"});
  if (!index) return std::unexpected(index.error());
  // The index follows the order of the names in the list above: 0 is "drag", 1 is
  // "toggleMaximize". Reordering that list would swap the actions.
  return *index == 0 ? TitlebarAction::drag : TitlebarAction::toggle_maximize;
}

page_calls::CommandResult<> desktop_titlebar_action(const framework::App& /*app*/,
                                                    const framework::Window& window,
                                                    TitlebarAction action) {
  if (auto allowed = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::allow_auth_pages);
      !allowed) {
    return allowed;
  }
  // A full-screen window has no title bar to stand in for: the call changes nothing.
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::unexpected(fullscreen.error().message);
  if (*fullscreen) return {};

  switch (action) {
    case TitlebarAction::drag:
      return page_calls::from_framework(window.start_dragging());
    case TitlebarAction::toggle_maximize: {
      // The state is asked for at each call, not remembered, so the toggle still goes the right
      // way after the user has maximised the window by other means.
      auto maximized = window.is_maximized();
      if (!maximized) return std::unexpected(maximized.error().message);
      return page_calls::from_framework(*maximized ? window.unmaximize() : window.maximize());
    }
  }
  return {};
}

}  // namespace shell
