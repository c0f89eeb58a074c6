// Creating the main window.
#include "shell/main_window.hpp"

#include <algorithm>

#include "page_bridge.hpp"
#include "shell/access.hpp"
#include "shell/link_policy.hpp"
#include "shell/web_url.hpp"

namespace shell {

CommandResult<> create_main_window(framework::App& app) {
  const auto& templates = app.config().windows;
  if (templates.empty()) return std::unexpected(std::string("no window template is configured"));
  auto chosen = std::ranges::find_if(templates, [](const framework::WindowConfig& config) {
    return config.label == kMainWindowLabel;
  });
  framework::WindowConfig config = chosen != templates.end() ? *chosen : templates.front();

  auto start = web_base_url(kStartPagePath);
  if (!start) return std::unexpected(start.error());
  config.url = {framework::WebviewUrl::Kind::external, start->href()};

  // The handlers keep an application handle of their own.
  auto window = framework::WebviewWindowBuilder(app, std::move(config))
                    .initialization_script(std::string(kPageBridgeScript))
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

}  // namespace shell
