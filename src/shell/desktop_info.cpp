// `desktop_info`.
#include "shell/desktop_info.hpp"

#include "page_calls/access.hpp"

namespace shell {

// Builds the record that describes the desktop program to a page, and hands it out only after the
// calling window has passed the access check chosen by its label.
support::OrderedJson desktop_info_record(const framework::PackageInfo& package) {
  // Keys keep the order in which they are inserted, so moving an assignment changes the published
  // order.
  support::OrderedJson info = support::OrderedJson::object();
  info["kind"] = "desktop";
  info["isNative"] = true;
  info["isDesktop"] = true;
  // Pages and stored files rely on these two values on every build.
  info["platform"] = "windows";
  info["arch"] = "x86_64";
  info["appName"] = package.name;
  info["appVersion"] = support::to_string(package.version);
  info["frameworkVersion"] = std::string(framework::kVersion);
  info["updaterProtocolVersion"] = kUpdaterProtocolVersion;
  return info;
}

page_calls::CommandResult<support::OrderedJson> desktop_info(const framework::App& app,
                                                             const framework::Window& window) {
  page_calls::CommandResult<> access;
  if (window.label() == page_calls::kHubWindowLabel) {
    access = page_calls::ensure_hub_access(window);
  } else if (window.label() == page_calls::kPreviewWindowLabel) {
    access = page_calls::ensure_preview_access(window);
  } else {
    // Labels other than the hub's and the preview's all land here and must pass the main window's
    // check. It is called with allow_auth_pages, while the autostart commands pass dashboard_only.
    access = page_calls::ensure_main_window_access(window,
                                                   page_calls::MainWindowAccess::allow_auth_pages);
  }
  if (!access) return std::unexpected(access.error());
  return desktop_info_record(app.package_info());
}

}  // namespace shell
