// Showing, focusing and sending home the main window.
#include "commands/window_focus.hpp"

#include "commands/access.hpp"
#include "commands/web_url.hpp"

namespace commands {
namespace {

CommandResult<> framework_result(const std::expected<void, framework::Error>& result) {
  if (!result) return std::unexpected(result.error().message);
  return {};
}

// A page of the web app that the main window should not stay on.
bool is_off_the_app_pages(const support::Url& url) {
  return is_web_app_url(url) && !is_dashboard_path(url.path()) && !is_sign_in_path(url.path());
}

}  // namespace

CommandResult<> focus_main_window(const framework::App& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return std::unexpected(std::string(kMainWindowNotFound));

  // An unreadable page URL skips the journey home; the window is still brought forward.
  if (auto page = window->url(); page && is_off_the_app_pages(*page)) {
    (void)navigate_main_window_home(app);
  }
  if (auto shown = framework_result(window->show()); !shown) return shown;
  if (auto restored = framework_result(window->unminimize()); !restored) return restored;
  return framework_result(window->set_focus());
}

CommandResult<> navigate_main_window_home(const framework::App& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return std::unexpected(std::string(kMainWindowNotFound));
  auto home = web_base_url(kStartPagePath);
  if (!home) return std::unexpected(home.error());
  return framework_result(window->navigate(*home));
}

}  // namespace commands
