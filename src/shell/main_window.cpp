// Creating the main window, and the command that brings it forward.
#include "shell/main_window.hpp"

#include <algorithm>

#include "page_calls/access.hpp"
#include "page_calls/page_bridge.hpp"
#include "page_calls/web_url.hpp"
#include "page_calls/window_focus.hpp"
#include "shell/link_policy.hpp"

namespace shell {

// Builds the main window from a configured template and, later, brings it forward when a page
// asks. Both window handlers pass straight on to the link policy, so which addresses load is
// decided there. Each failing step ends the work with an error text, and setup stops on it.
page_calls::CommandResult<> create_main_window(framework::App& app) {
  const auto& templates = app.config().windows;
  if (templates.empty()) return std::unexpected(std::string("no window template is configured"));
  // The template labelled as the main window is taken wherever it stands in the list; with no such
  // label the first one serves, which exists because an empty list was turned away above.
  auto chosen = std::ranges::find_if(templates, [](const framework::WindowConfig& config) {
    return config.label == page_calls::kMainWindowLabel;
  });
  framework::WindowConfig config = chosen != templates.end() ? *chosen : templates.front();

  auto start = page_calls::web_base_url(page_calls::kStartPagePath);
  if (!start) return std::unexpected(start.error());
  // Replaces whatever address the template carried; only this local copy changes.
  config.url = {framework::WebviewUrl::Kind::external, start->href()};

  // The handlers keep an application handle of their own.
  auto window = framework::WebviewWindowBuilder(app, std::move(config))
                    .initialization_script(std::string(page_calls::kPageBridgeScript))
                    .on_navigation([handle = app](const support::Url& url) {
                      return on_main_window_navigation(handle, url);
                    })
                    .on_new_window([handle = app](const support::Url& url) {
                      return on_main_window_new_window(handle, url);
                    })
                    .build();
  if (!window) return std::unexpected(window.error().message);
  return {};
}

page_calls::CommandResult<> show_main_window(const framework::App& app,
                                             const framework::Window& window) {
  if (auto allowed = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::allow_auth_pages);
      !allowed) {
    return allowed;
  }
  // Reached only by a caller that passed the check.
  return page_calls::focus_main_window(app);
}

}  // namespace shell
