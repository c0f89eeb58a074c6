// The setup step, in its fixed order: the desktop settings and the managed states, deep links, the
// capabilities of the web app's origin, the main window, the tray, the update service, and last
// the delivery of the launch's deep links.
#include "shell/setup.hpp"

#include <string_view>

#include "companion/preview_window.hpp"
#include "context/capabilities.hpp"
#include "page_calls/web_url.hpp"
#include "shell/deep_links.hpp"
#include "shell/desktop_settings.hpp"
#include "shell/main_window.hpp"
#include "shell/tray.hpp"
#include "support/files.hpp"
#include "updater/preferences.hpp"
#include "updater/startup.hpp"

namespace shell {
namespace {

// The names of the temporary files the program's own saves use in its folder: the desktop
// settings' and the hub geometry's, and the update preferences'.
bool is_own_temporary_name(std::string_view name) {
  return support::is_hidden_temporary_name(name) || updater::is_preferences_temporary_name(name);
}

}  // namespace

std::expected<void, std::string> setup_app(framework::App& app) {
  // Without a per-user folder there is nowhere to keep the settings: the program cannot run.
  auto settings_path = desktop_settings_path(app);
  if (!settings_path) return std::unexpected(settings_path.error());
  // A save cut short by a crash or a kill leaves its temporary file beside the saved one, and one
  // that Windows stopped half way may leave the saved file under its backup name alone: that goes
  // back in place here, before anything is read. This is the one running instance by now, so no
  // save of ours is under way; a file that cannot be removed or put back waits for the next start.
  (void)support::remove_stale_temporaries(settings_path->parent_path(), is_own_temporary_name);
  // Never fails: a missing or damaged file gives the defaults, and the file is left as it is.
  DesktopSettings settings = load_desktop_settings(*settings_path);
  const std::string tray_language = choose_tray_language(app, settings);

  // Registered exactly as loaded.
  app.manage<DesktopSettingsState>(*settings_path, settings);
  // Empty until a page hands a file over; there before any window can call.
  app.manage<companion::PreviewState>();

  register_deep_link_listener(app);
  // A failed registration only means that links opened elsewhere do not reach the program.
  register_deep_link_schemes(app);

  // The start page's origin is what the capabilities grant.
  auto start = page_calls::web_base_url(page_calls::kStartPagePath);
  if (!start) return std::unexpected(start.error());

  for (auto build :
       {context::configured_web_window_capability, context::configured_hub_window_capability,
        context::preview_openers_capability, context::preview_reader_capability}) {
    if (auto added = app.authority().add_capability(build(*start)); !added) {
      return std::unexpected(added.error().message);
    }
  }

  if (auto created = create_main_window(app); !created) return std::unexpected(created.error());
  if (auto tray = build_tray(app, tray_language); !tray) return std::unexpected(tray.error());
  if (auto update = updater::start_update_service(app); !update) {
    return std::unexpected(update.error());
  }

  // Last, so that the links find the main window and everything its page may call.
  if (auto delivery = deliver_startup_deep_links(app); !delivery) {
    return std::unexpected(delivery.error());
  }
  return {};
}

}  // namespace shell
