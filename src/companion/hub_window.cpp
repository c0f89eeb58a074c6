// The hub window's actions, placement, saved geometry and message relay.
#include "companion/hub_window.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <utility>

#include "companion/preview_window.hpp"
#include "page_calls/access.hpp"
#include "page_calls/browser_links.hpp"
#include "page_calls/page_bridge.hpp"
#include "page_calls/web_url.hpp"
#include "page_calls/window_focus.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace companion {
namespace {

using framework::Monitor;
using framework::PhysicalSize;
using framework::Window;
using page_calls::CommandResult;
using page_calls::from_framework;

constexpr double kDefaultWidth = 560;
constexpr double kMinSavedWidth = 420;
constexpr double kMinWidthCap = 420;
constexpr double kMinHeightCap = 480;
constexpr double kHeightAllowance = 40;
constexpr double kDockingGap = 12;
// A geometry file of ours is under a hundred bytes, but other members are allowed in it; no real
// file comes near this.
constexpr std::size_t kMaxGeometryBytes = 1024 * 1024;

// Kinds each page may send to the other, by the sender's label.
constexpr std::array<std::string_view, 6> kMainToHubKinds{
    "result", "barrier", "snapshot", "dock-applied", "disconnected", "local-file-result"};
constexpr std::array<std::string_view, 7> kHubToMainKinds{
    "dock", "view", "ready", "applied", "command", "barrier-result", "local-file-request"};

// How many placed hub windows still owe the main page their destroyed notice. A counter rather
// than a flag: a closed window's notice may still be queued when the next one is placed.
struct HubWindowNotices {
  std::atomic<std::uint32_t> pending_destroyed{0};
};

// Docks the new hub window beside the main window, its outer height matching the main window's
// within the work area. All in physical pixels.
CommandResult<> place_hub_window(const Window& hub, const Monitor& monitor, const Rect& main) {
  const Rect area = to_rect(monitor.work_area_position, monitor.work_area_size);
  if (auto moved = from_framework(hub.set_position(monitor.work_area_position)); !moved) {
    return moved;
  }
  auto outer = hub.outer_size();
  if (!outer) return std::unexpected(outer.error().message);
  auto inner = hub.inner_size();
  if (!inner) return std::unexpected(inner.error().message);
  const std::uint32_t frame = outer->height > inner->height ? outer->height - inner->height : 0;
  const std::uint32_t target_height =
      std::min(truncate_to_size(main.height), monitor.work_area_size.height);
  const std::uint32_t available = std::max(target_height > frame ? target_height - frame : 0, 1U);
  const framework::PhysicalSize least{
      std::min(truncate_to_size(kMinWidthCap * monitor.scale_factor), inner->width),
      std::min(truncate_to_size(kMinHeightCap * monitor.scale_factor), available)};
  if (auto limited = from_framework(hub.set_min_size(least)); !limited) return limited;
  if (auto sized = from_framework(hub.set_size({inner->width, available})); !sized) return sized;

  auto docked_outer = hub.outer_size();
  if (!docked_outer) return std::unexpected(docked_outer.error().message);
  const auto position = dock_hub_position(main, area, docked_outer->width, docked_outer->height,
                                          kDockingGap * monitor.scale_factor);
  return from_framework(hub.set_position(position));
}

// The hub page names its window; until it does, the window keeps its first title. A failed
// rename leaves the old title, which is harmless.
void on_hub_title_changed(const Window& hub, const std::string& title) {
  (void)hub.set_title(title);
}

CommandResult<> create_hub_window(framework::App& app) {
  auto url = page_calls::web_base_url(page_calls::kHubPagePath);
  if (!url) return std::unexpected(url.error());

  auto main = app.get_window(page_calls::kMainWindowLabel);
  if (!main) return std::unexpected(std::string(page_calls::kMainWindowNotFound));
  auto monitor = main->current_monitor();
  if (!monitor) return std::unexpected(monitor.error().message);
  if (!*monitor) {
    monitor = main->primary_monitor();
    if (!monitor) return std::unexpected(monitor.error().message);
    if (!*monitor) return std::unexpected(std::string(kNoMonitorForHub));
  }
  auto main_position = main->outer_position();
  if (!main_position) return std::unexpected(main_position.error().message);
  auto main_size = main->outer_size();
  if (!main_size) return std::unexpected(main_size.error().message);

  std::optional<double> saved_width;
  if (auto folder = app.app_data_dir()) saved_width = load_saved_hub_width(*folder);
  const HubSizes sizes = hub_sizes(saved_width, **monitor, main_size->height);

  framework::WindowConfig config;
  config.label = std::string(page_calls::kHubWindowLabel);
  config.url = {framework::WebviewUrl::Kind::external, url->href()};
  config.title = std::string(kHubWindowTitle);
  config.visible = false;  // shown when a page asks for it
  config.width = sizes.width;
  config.height = sizes.height;
  config.min_width = sizes.min_width;
  config.min_height = sizes.min_height;
  auto hub = framework::WebviewWindowBuilder(app, std::move(config))
                 .initialization_script(std::string(page_calls::kPageBridgeScript))
                 .on_navigation([bound = *url](const support::Url& target) {
                   return allow_hub_navigation(bound, target);
                 })
                 .on_new_window([handle = app](const support::Url& target) {
                   return page_calls::open_external_if_web(handle, target);
                 })
                 .on_document_title_changed(on_hub_title_changed)
                 .build();
  if (!hub) return std::unexpected(hub.error().message);

  if (auto placed = place_hub_window(*hub, **monitor, to_rect(*main_position, *main_size));
      !placed) {
    (void)hub->destroy();
    return placed;
  }
  app.manage<HubWindowNotices>();
  if (auto* notices = app.try_state<HubWindowNotices>()) ++notices->pending_destroyed;
  return {};
}

// Saves where the hub window is, in logical pixels; every failure skips the save silently.
void save_hub_geometry(const framework::App& app, const Window& hub) {
  auto scale = hub.scale_factor();
  if (!scale) return;
  auto position = hub.outer_position();
  auto size = hub.inner_size();
  auto folder = app.app_data_dir();
  if (!position || !size || !folder) return;
  const Geometry geometry{to_logical(position->x, *scale), to_logical(position->y, *scale),
                          to_logical(size->width, *scale), to_logical(size->height, *scale)};
  // The folder is not made for it: without one there is nothing to remember.
  (void)support::atomic_replace(*folder / kHubGeometryFileName, serialize_geometry(geometry));
}

CommandResult<> close_hub_window(const framework::App& app, std::string_view reason) {
  auto hub = app.get_window(page_calls::kHubWindowLabel);
  if (!hub) return {};
  save_hub_geometry(app, *hub);
  if (auto sent = app.emit_to(page_calls::kMainWindowLabel, kHubEvent,
                              support::Json{{"kind", "closed"}, {"reason", reason}});
      !sent) {
    return std::unexpected(sent.error().message);
  }
  return from_framework(hub->destroy());
}

}  // namespace

// --- The geometry file -------------------------------------------------------------------------

std::string serialize_geometry(const Geometry& geometry) {
  support::OrderedJson json = support::OrderedJson::object();
  json["x"] = geometry.x;
  json["y"] = geometry.y;
  json["width"] = geometry.width;
  json["height"] = geometry.height;
  return json.dump();
}

std::optional<Geometry> parse_geometry(std::string_view bytes) {
  auto json = support::parse_strict(bytes);
  if (!json) return std::nullopt;
  std::array<double, 4> values{};
  constexpr std::array<std::string_view, 4> kKeys{"x", "y", "width", "height"};
  if (json->is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = json->find(std::string(kKeys[i]));
      if (it == json->end() || !it->is_number()) return std::nullopt;
      values[i] = it->get<double>();
    }
  } else if (json->is_array() && json->size() == kKeys.size()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!(*json)[i].is_number()) return std::nullopt;
      values[i] = (*json)[i].get<double>();
    }
  } else {
    return std::nullopt;
  }
  return Geometry{values[0], values[1], values[2], values[3]};
}

std::optional<double> load_saved_hub_width(const std::filesystem::path& app_data_dir) {
  auto bytes = support::read_regular_file(app_data_dir / kHubGeometryFileName, kMaxGeometryBytes);
  if (!bytes) return std::nullopt;
  auto geometry = parse_geometry(*bytes);
  if (!geometry) return std::nullopt;
  return geometry->width;
}

// --- Placement arithmetic ----------------------------------------------------------------------

HubSizes hub_sizes(std::optional<double> saved_width, const Monitor& monitor,
                   std::uint32_t main_outer_height) {
  const double scale = monitor.scale_factor;
  const double wanted = saved_width ? std::fmax(*saved_width, kMinSavedWidth) : kDefaultWidth;
  HubSizes sizes;
  sizes.width = std::fmin(wanted, to_logical(monitor.work_area_size.width, scale));
  const std::uint32_t height = std::min(main_outer_height, monitor.work_area_size.height);
  sizes.height = std::fmax(to_logical(height, scale) - kHeightAllowance, 1.0);
  sizes.min_width = std::fmin(sizes.width, kMinWidthCap);
  sizes.min_height = std::fmin(sizes.height, kMinHeightCap);
  return sizes;
}

framework::PhysicalPosition dock_hub_position(const Rect& main, const Rect& area, double width,
                                              double height, double gap) {
  double x = main.left + main.width + gap;
  if (!(area.left + area.width >= x + width)) x = main.left - width - gap;
  if (!(x >= area.left)) x = main.left + main.width - width - gap;
  x = std::min(std::max(x, area.left), area.left + std::max(area.width - width, 0.0));
  const double y =
      std::min(std::max(main.top, area.top), area.top + std::max(area.height - height, 0.0));
  return {round_to_position(x), round_to_position(y)};
}

bool allow_hub_navigation(const support::Url& bound, const support::Url& target) {
  return page_calls::matches_web_origin(target, bound) && target.path() == page_calls::kHubPagePath;
}

// --- The commands ------------------------------------------------------------------------------

CommandResult<> hub_window_action(framework::App& app, const Window& window,
                                  std::string_view action) {
  if (auto allowed = page_calls::ensure_hub_access(window); !allowed) return allowed;

  if (window.label() == page_calls::kMainWindowLabel) {
    if (action == "open" || action == "focus") {
      if (auto hub = app.get_window(page_calls::kHubWindowLabel))
        return page_calls::bring_forward(*hub);
      if (action == "open") return create_hub_window(app);
      return std::unexpected(std::string(kHubWindowNotFound));
    }
    if (action == "abort") return close_hub_window(app, action);
    if (action == "logout") {
      // Signing out takes the previewed file away too, whether or not a hub window is open.
      close_preview_window(app, false);
      return close_hub_window(app, action);
    }
  } else if (window.label() == page_calls::kHubWindowLabel) {
    if (action == "show") {
      return page_calls::bring_forward(window, page_calls::OnFailure::stop,
                                       page_calls::Unminimize::no);
    }
    if (action == "main") return page_calls::focus_main_window(app);
    if (action == "close" || action == "docked") return close_hub_window(app, action);
  }
  return std::unexpected(std::string(kHubActionDenied));
}

CommandResult<> hub_window_send(const framework::App& app, const Window& window,
                                const support::Json& message) {
  if (auto allowed = page_calls::ensure_hub_access(window); !allowed) return allowed;

  const auto kind = message.is_object() ? message.find("kind") : message.end();
  if (!message.is_object() || kind == message.end() || !kind->is_string()) {
    return std::unexpected(std::string(kHubMessageDenied));
  }
  const bool from_main = window.label() == page_calls::kMainWindowLabel;
  const auto& text = kind->get_ref<const std::string&>();
  const bool allowed_kind = from_main
                                ? std::ranges::find(kMainToHubKinds, text) != kMainToHubKinds.end()
                                : std::ranges::find(kHubToMainKinds, text) != kHubToMainKinds.end();
  // Measured as the sending page measured it, so that a message at the limit is judged alike.
  if (!allowed_kind || support::script_json_size(message) > kMaxHubMessageBytes) {
    return std::unexpected(std::string(kHubMessageDenied));
  }

  const std::string_view peer =
      from_main ? page_calls::kHubWindowLabel : page_calls::kMainWindowLabel;
  if (!app.get_window(peer)) return std::unexpected(std::string(kHubPeerNotFound));
  if (auto sent = app.emit_to(peer, kHubEvent, message); !sent) {
    return std::unexpected(sent.error().message);
  }
  return {};
}

void on_hub_window_destroyed(const framework::App& app) {
  auto* notices = app.try_state<HubWindowNotices>();
  if (notices == nullptr) return;
  // Main thread only, like every window event: the test and the decrement cannot interleave.
  if (notices->pending_destroyed.load() == 0) return;
  --notices->pending_destroyed;
  (void)app.emit_to(page_calls::kMainWindowLabel, kHubEvent, support::Json{{"kind", "destroyed"}});
}

}  // namespace companion
