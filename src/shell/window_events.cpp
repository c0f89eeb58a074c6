// The window, menu and tray listeners.
#include "shell/window_events.hpp"

#include <atomic>

#include "companion/hub_window.hpp"
#include "companion/preview_window.hpp"
#include "local_host/local_host_state.hpp"
#include "page_calls/access.hpp"
#include "page_calls/window_focus.hpp"
#include "shell/tray.hpp"
#include "updater/menu_check.hpp"

namespace shell {
namespace {

// The quit's mark, one per application; written and read on the main thread.
struct AppQuitting {
  std::atomic<bool> set{false};
};

}  // namespace

// The mark is registered only when a quit begins, so its absence means the program is not
// quitting.
bool app_quitting(const framework::App& app) {
  const auto* quitting = app.try_state<AppQuitting>();
  return quitting != nullptr && quitting->set.load();
}

void mark_app_quitting(const framework::App& app) {
  app.manage<AppQuitting>();
  app.try_state<AppQuitting>()->set.exchange(true);
}

// Closing is decided by label: the preview is torn down, the hub's pages are told and the window
// stays, and every other window is hidden. Events other than close requests and the hub's
// destruction are ignored.
void handle_window_event(const framework::Window& window, framework::WindowEvent& event) {
  auto app = window.app();
  if (!app) return;
  if (event.kind == framework::WindowEvent::Kind::destroyed &&
      window.label() == page_calls::kHubWindowLabel) {
    companion::on_hub_window_destroyed(*app);
    return;
  }
  if (event.kind != framework::WindowEvent::Kind::close_requested) return;
  if (window.label() == page_calls::kPreviewWindowLabel) {
    // Also while quitting: the teardown forgets the previewed file.
    event.prevent_close();
    companion::close_preview_window(*app, true);
    return;
  }
  // Once a quit has begun, the hub and main windows are allowed to close; holding them back here
  // would work against the exit.
  if (app_quitting(*app)) return;
  event.prevent_close();
  if (window.label() == page_calls::kHubWindowLabel) {
    (void)app->emit(companion::kHubEvent, nlohmann::json{{"kind", "close-requested"}});
    return;
  }
  // The main window keeps its page and state behind the tray, ready to be shown again.
  (void)window.hide();
}

void handle_menu_event(const framework::App& app, std::string_view id) {
  if (id == kOpenItemId) {
    (void)page_calls::focus_main_window(app);
  } else if (id == kQuitItemId) {
    // The local host is stopped while the program is still running, before the exit is asked for.
    // Its state may not be registered, in which case there is nothing to stop.
    if (auto* local_host = app.try_state<local_host::LocalHostState>()) {
      local_host::stop_local_host(*local_host);
    }
    // Must come before the exit call, so that a close request arriving during the exit finds the
    // mark set and is not turned into a hide.
    mark_app_quitting(app);
    app.exit(0);
  } else if (id == kUpdateItemId) {
    updater::start_menu_update_check(app);
  }
}

void handle_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event) {
  using Event = framework::TrayIconEvent;
  // A click is reported for the press and for the release; acting on the release alone brings the
  // window forward once per click.
  const bool left_release = event.kind == Event::Kind::click &&
                            event.button == Event::Button::left &&
                            event.button_state == Event::ButtonState::up;
  if (left_release || event.kind == Event::Kind::double_click)
    (void)page_calls::focus_main_window(app);
}

}  // namespace shell
