// Builders of the run-time capabilities. Permission identifiers are resolved to command names
// here: "allow-<name-with-dashes>" is the program's own command, "core:event:allow-<x>" the
// framework's event command, "core:default" the framework's default core set.
#include "context/capabilities.hpp"

#include <string>
#include <vector>

namespace context {
namespace {

const std::vector<std::string>& core_default_commands() {
  static const std::vector<std::string> commands = {
      "plugin:event|listen",          "plugin:event|unlisten",
      "plugin:event|emit",            "plugin:event|emit_to",
      "plugin:app|version",           "plugin:app|name",
      "plugin:app|identifier",        "plugin:app|framework_version",
      "plugin:window|title",          "plugin:window|inner_size",
      "plugin:window|outer_size",     "plugin:window|inner_position",
      "plugin:window|outer_position", "plugin:window|scale_factor",
      "plugin:window|current_monitor", "plugin:window|primary_monitor",
      "plugin:window|available_monitors", "plugin:window|is_maximized",
      "plugin:window|is_minimized",   "plugin:window|is_visible",
      "plugin:window|is_focused",     "plugin:window|internal_toggle_maximize",
      "plugin:path|join",             "plugin:path|basename",
      "plugin:path|dirname",          "plugin:path|extname",
      "plugin:path|normalize",        "plugin:path|resolve",
      "plugin:path|is_absolute",
  };
  return commands;
}

void append_commands(std::vector<std::string>& out, std::string_view permission) {
  if (permission == "core:default") {
    const auto& core = core_default_commands();
    out.insert(out.end(), core.begin(), core.end());
  } else if (permission.starts_with("core:event:allow-")) {
    out.push_back("plugin:event|" + std::string(permission.substr(17)));
  } else if (permission.starts_with("allow-")) {
    std::string command(permission.substr(6));
    for (char& c : command) {
      if (c == '-') c = '_';
    }
    out.push_back(std::move(command));
  }
}

framework::Capability build(std::string identifier, std::vector<std::string> windows,
                            const support::Url& web_url,
                            std::initializer_list<std::string_view> permissions) {
  framework::Capability capability;
  capability.identifier = std::move(identifier);
  capability.windows = std::move(windows);
  capability.scope.local = true;
  capability.scope.remote_origin_of = web_url;
  for (auto permission : permissions) append_commands(capability.allow, permission);
  return capability;
}

}  // namespace

framework::Capability configured_web_window_capability(const support::Url& web_url) {
  return build("configured-web-window", {"main"}, web_url,
               {"core:default", "allow-get-update-state", "allow-check-for-updates",
                "allow-download-update", "allow-install-update", "allow-cancel-update-download",
                "allow-cancel-update-install", "allow-acknowledge-update-save",
                "allow-set-update-preferences", "allow-snooze-update", "allow-desktop-info",
                "allow-desktop-titlebar-action", "allow-show-main-window", "allow-get-autostart",
                "allow-set-autostart", "allow-open-external-url", "allow-local-host-status",
                "allow-authenticate-local-host", "allow-choose-local-folder",
                "allow-disconnect-local-host", "allow-choose-working-directory",
                "allow-enable-local-host", "allow-hub-window-action", "allow-hub-window-send"});
}

framework::Capability configured_hub_window_capability(const support::Url& web_url) {
  return build("configured-hub-window", {"hub"}, web_url,
               {"core:event:allow-listen", "core:event:allow-unlisten", "allow-desktop-info",
                "allow-open-external-url", "allow-hub-window-action", "allow-hub-window-send"});
}

framework::Capability preview_openers_capability(const support::Url& web_url) {
  return build("preview-openers", {"main", "hub"}, web_url, {"allow-open-file-preview"});
}

framework::Capability preview_reader_capability(const support::Url& web_url) {
  return build("preview-reader", {"preview"}, web_url,
               {"allow-desktop-info", "allow-read-file-preview", "allow-close-file-preview"});
}

}  // namespace context
