// Bringing windows forward, and sending the main window home.
#include "page_calls/window_focus.hpp"

#include "page_calls/access.hpp"
#include "page_calls/web_url.hpp"

namespace page_calls {
namespace {

// A page of the web app that the main window should not stay on.
bool is_off_the_app_pages(const support::Url& url) {
  return is_web_app_url(url) && !is_dashboard_path(url.path()) && !is_sign_in_path(url.path());
}

}  // namespace

CommandResult<> bring_forward(const framework::Window& window, OnFailure on_failure,
                              Unminimize unminimize) {
  CommandResult<> answer;
  // Runs one step's outcome in; answers whether the next step runs.
  const auto run = [&](std::expected<void, framework::Error> outcome) {
    if (!outcome && answer) answer = from_framework(std::move(outcome));
    return answer.has_value() || on_failure == OnFailure::carry_on;
  };
  if (run(window.show()) && (unminimize == Unminimize::no || run(window.unminimize()))) {
    run(window.set_focus());
  }
  return answer;
}

CommandResult<> focus_main_window(const framework::App& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return std::unexpected(std::string(kMainWindowNotFound));

  // An unreadable page URL skips the journey home; the window is still brought forward.
  if (auto page = window->url(); page && is_off_the_app_pages(*page)) {
    (void)navigate_main_window_home(app);
  }
  return bring_forward(*window);
}

CommandResult<> navigate_main_window_home(const framework::App& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return std::unexpected(std::string(kMainWindowNotFound));
  auto home = web_base_url(kStartPagePath);
  if (!home) return std::unexpected(home.error());
  return from_framework(window->navigate(*home));
}

}  // namespace page_calls
