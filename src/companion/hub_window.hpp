// The hub window: a second window with the web app's hub page, docked beside the main window. The
// main page opens, focuses and closes it and the hub page shows, closes or docks itself
// (`hub_window_action`); the two pages exchange messages through `hub_window_send`. Every notice
// and message reaches the pages as the event "brambleton:hub".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "companion/pixels.hpp"
#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"
#include "support/url.hpp"

namespace companion {

// The hub window's event: its close notices and the messages relayed between the main and hub
// pages. A close request goes to every listener, and the pages decide what follows.
inline constexpr std::string_view kHubEvent = "brambleton:hub";

inline constexpr std::string_view kHubGeometryFileName = "hub-window.json";
inline constexpr std::string_view kHubWindowTitle = "Hub · Brambleton";
inline constexpr std::string_view kHubActionDenied = "HUB_ACTION_DENIED";
inline constexpr std::string_view kHubWindowNotFound = "HUB_WINDOW_NOT_FOUND";
inline constexpr std::string_view kNoMonitorForHub = "No monitor is available for Hub";
inline constexpr std::string_view kHubMessageDenied = "HUB_MESSAGE_DENIED";
inline constexpr std::string_view kHubPeerNotFound = "HUB_PEER_NOT_FOUND";

// Largest relayed message, as compact JSON.
inline constexpr std::size_t kMaxHubMessageBytes = 4194304;

// The last hub window's place, in logical pixels: outer position, inner (content) size.
struct Geometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Compact JSON, keys x, y, width, height; a whole number keeps ".0"; a non-finite value is null.
std::string serialize_geometry(const Geometry& geometry);
// An object with the four numbers (any order, other keys ignored) or an array of exactly four;
// nothing for anything else.
std::optional<Geometry> parse_geometry(std::string_view bytes);
// The saved width, or nothing when there is no usable file; never reports why.
std::optional<double> load_saved_hub_width(const std::filesystem::path& app_data_dir);

// Sizes of a new hub window, in logical pixels.
struct HubSizes {
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
};
HubSizes hub_sizes(std::optional<double> saved_width, const framework::Monitor& monitor,
                   std::uint32_t main_outer_height);

// Where the hub window's outer frame goes: right of the main window, else left of it, else inside
// against its right edge; then kept inside the work area.
framework::PhysicalPosition dock_hub_position(const Rect& main, const Rect& work_area, double width,
                                              double height, double gap);

// The hub window's navigation handler: only the hub page on the bound URL's origin (any query or
// fragment).
bool allow_hub_navigation(const support::Url& bound, const support::Url& target);

// The commands' bodies.
page_calls::CommandResult<> hub_window_action(framework::App& app, const framework::Window& window,
                                              std::string_view action);
page_calls::CommandResult<> hub_window_send(const framework::App& app,
                                            const framework::Window& window,
                                            const support::Json& message);

// For the window-event listener: the hub window is gone. Tells the main page, once per hub window
// that was placed; a window whose placement failed goes without a notice.
void on_hub_window_destroyed(const framework::App& app);

}  // namespace companion
