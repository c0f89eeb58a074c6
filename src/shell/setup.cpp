// The setup step, in its fixed order. Steps that belong to services not in this build yet are
// absent; each lands in its place when its service does.
#include "shell/setup.hpp"

#include "context/capabilities.hpp"
#include "shell/main_window.hpp"
#include "shell/web_url.hpp"

namespace shell {

std::expected<void, std::string> setup_app(framework::App& app) {
  // The start page's origin is what the capabilities grant.
  auto start = web_base_url(kStartPagePath);
  if (!start) return std::unexpected(start.error());

  for (auto build : {context::configured_web_window_capability,
                     context::configured_hub_window_capability,
                     context::preview_openers_capability, context::preview_reader_capability}) {
    if (auto added = app.authority().add_capability(build(*start)); !added) {
      return std::unexpected(added.error().message);
    }
  }

  if (auto created = create_main_window(app); !created) return std::unexpected(created.error());
  return {};
}

}  // namespace shell
