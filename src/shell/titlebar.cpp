// Title-bar actions on the calling window.
#include "shell/titlebar.hpp"

#include "shell/access.hpp"
#include "shell/command_args.hpp"

namespace shell {
namespace {

CommandResult<> framework_result(const std::expected<void, framework::Error>& result) {
  if (!result) return std::unexpected(result.error().message);
  return {};
}

}  // namespace

CommandResult<TitlebarAction> read_titlebar_action(const support::Json& value) {
  auto index = read_unit_variant(value, {"drag", "toggleMaximize"});
  if (!index) return std::unexpected(index.error());
  return *index == 0 ? TitlebarAction::drag : TitlebarAction::toggle_maximize;
}

CommandResult<> desktop_titlebar_action(const framework::App& /*app*/,
                                        const framework::Window& window, TitlebarAction action) {
  if (auto allowed = ensure_main_window_access(window, MainWindowAccess::allow_auth_pages);
      !allowed) {
    return allowed;
  }
  // A full-screen window has no title bar to stand in for: the call changes nothing.
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::unexpected(fullscreen.error().message);
  if (*fullscreen) return {};

  switch (action) {
    case TitlebarAction::drag:
      return framework_result(window.start_dragging());
    case TitlebarAction::toggle_maximize: {
      auto maximized = window.is_maximized();
      if (!maximized) return std::unexpected(maximized.error().message);
      return framework_result(*maximized ? window.unmaximize() : window.maximize());
    }
  }
  return {};
}

}  // namespace shell
