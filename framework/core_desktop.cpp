// The core's side of the desktop: creating windows and following their documents' navigation,
// title and closing, and the menus, tray and other instances whose events reach the application.
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "framework/detail/core.hpp"

namespace framework::detail {
namespace {

// App paths are appended to the local origin as plain text, so their leading slashes go first:
// `//ui/a.html` contributes `ui/a.html`. Other kinds are parsed as written. When parsing fails,
// the error quotes the configured value, not the joined text.
std::expected<support::Url, Error> initial_url(const WebviewUrl& url) {
  std::string text;
  if (url.kind == WebviewUrl::Kind::app) {
    std::string_view path = url.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    text = std::string(Authority::local_origin()) + std::string(path);
  } else {
    text = url.value;
  }
  auto parsed = support::Url::parse(text);
  if (!parsed) return std::unexpected(Error{"invalid window URL `" + url.value + "`"});
  return *parsed;
}

}  // namespace

// --- Windows ---------------------------------------------------------------------------------

std::expected<Window, Error> Core::create_window(WebviewWindowBuilder::Blueprint blueprint) {
  // The lambda refers to the caller's blueprint and moves from it, so the blueprint has to stay
  // alive until call_on_main has the result.
  return call_on_main([&]() -> std::expected<Window, Error> {
    const std::string label = blueprint.config.label;
    if (!is_valid_event_name(label)) {
      return std::unexpected(Error{"invalid window label `" + label +
                                   "`: use letters, digits and `-`, `/`, `:`, `_`"});
    }
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.contains(label)) {
        return std::unexpected(Error{"a window with label `" + label + "` already exists"});
      }
    }
    auto url = initial_url(blueprint.config.url);
    if (!url) return std::unexpected(url.error());
    // The mutex is free during this call, so the backend may call back into methods that take it.
    // The label is recorded only after success: a failed creation leaves no entry, and the same
    // label can be tried again.
    if (auto made = backend_->create_window(blueprint, *url); !made) {
      return std::unexpected(made.error());
    }
    {
      std::lock_guard lock(windows_mutex_);
      windows_.insert_or_assign(label, std::move(blueprint));
    }
    return Window(label, backend_);
  });
}

// The handle holds a label and the backend, not the window, so it can outlive the window it names.
std::optional<Window> Core::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  return Window(std::string(label), backend_);
}

std::vector<Window> Core::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window> out;
  out.reserve(windows_.size());
  for (const auto& [label, blueprint] : windows_) out.emplace_back(label, backend_);
  return out;
}

bool Core::allow_navigation(std::string_view label, const support::Url& url) {
  // The handler is copied under the lock and called after its release. It can then use window() or
  // windows() without deadlock, and erasing the entry meanwhile does not destroy the function
  // being run.
  NavigationHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    handler = it->second.on_navigation;
  }
  // A known window without a handler may go anywhere, while an unknown label was refused above.
  if (!handler) return true;
  try {
    return handler(url);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a navigation handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "a navigation handler failed\n");
  }
  return false;  // a failing handler cannot vouch for the page
}

NewWindowResponse Core::new_window_requested(std::string_view label, const support::Url& url) {
  NewWindowHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return NewWindowResponse::deny;
    handler = it->second.on_new_window;
  }
  if (!handler) return NewWindowResponse::deny;
  // The answer starts as deny and changes only when the handler returns a value, so a handler that
  // throws leaves it at deny.
  NewWindowResponse response = NewWindowResponse::deny;
  run_guarded([&] { response = handler(url); }, "a new-window handler");
  return response;
}

void Core::document_title_changed(std::string_view label, const std::string& title) {
  DocumentTitleHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    handler = it->second.on_document_title_changed;
  }
  if (!handler) return;
  const Window window(std::string(label), backend_);
  run_guarded([&] { handler(window, title); }, "a document-title handler");
}

void Core::document_replaced(std::string_view label) {
  // A listener's handler number refers to a callback of the old document, so it means nothing to
  // the next one. No lock guards listeners_ here; calls have to stay on the thread that owns it.
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window_label == label; });
}

// The event is passed by reference so that request_close can read close_prevented after the
// listener has run.
void Core::dispatch_window_event(const std::string& label, WindowEvent& event) {
  if (!registrations_.on_window_event) return;
  const Window window(label, backend_);
  run_guarded([&] { registrations_.on_window_event(window, event); }, "a window-event listener");
}

void Core::request_close(std::string label) {
  post([this, label = std::move(label)] {
    {
      std::lock_guard lock(windows_mutex_);
      // The window may have gone between the request and this task, for example when two requests
      // were queued; the later one then ends here without an event.
      if (!windows_.contains(label)) return;
    }
    WindowEvent event{.kind = WindowEvent::Kind::close_requested};
    dispatch_window_event(label, event);
    if (event.close_prevented) return;
    {
      std::lock_guard lock(windows_mutex_);
      if (!windows_.contains(label)) return;  // the listener destroyed it already
    }
    backend_->destroy_window(label);
  });
}

void Core::window_destroyed(std::string_view label) {
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Erasing first makes a repeated report for the same window return early, so the destroyed
    // event is posted once per entry.
    windows_.erase(it);
  }
  document_replaced(label);
  post([this, label = std::string(label)] {
    WindowEvent event{.kind = WindowEvent::Kind::destroyed};
    dispatch_window_event(label, event);
    bool none_left = false;
    {
      std::lock_guard lock(windows_mutex_);
      // The count is taken after the listener ran. If the last window closes and the listener
      // creates another, the map is not empty and the application goes on.
      none_left = windows_.empty();
    }
    // With its last window gone the application has nothing left to show.
    if (none_left) request_exit(0);
  });
}

void Core::notify_window_event(std::string label, WindowEvent::Kind kind) {
  post([this, label = std::move(label), kind] {
    WindowEvent event{.kind = kind};
    dispatch_window_event(label, event);
  });
}

// --- Menus, tray, other instances ------------------------------------------------------------

void Core::menu_event(MenuEvent event) {
  post([this, event = std::move(event)] {
    if (registrations_.on_menu_event) registrations_.on_menu_event(app(), event);
  });
}

void Core::tray_icon_event(TrayIconEvent event) {
  post([this, event] {
    if (registrations_.on_tray_icon_event) registrations_.on_tray_icon_event(app(), event);
  });
}

void Core::second_instance(std::vector<std::string> args, std::string cwd) {
  post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
    if (registrations_.on_second_instance) {
      registrations_.on_second_instance(app(), std::move(args), std::move(cwd));
    }
  });
}

void Core::serve_single_instance(std::unique_ptr<SingleInstance> instance) {
  if (!instance) return;
  // The guard is stopped by shutdown before the core goes, so `this` outlives its thread.
  instance->serve([this](LaterLaunch launch) {
    second_instance(std::move(launch.args), std::move(launch.cwd));
  });
  // Declared before the lock, so it is destroyed after the lock is released: a refused guard is
  // torn down without owned_mutex_ held.
  std::unique_ptr<SingleInstance> refused;
  std::lock_guard lock(owned_mutex_);
  if (threads_stopping_ || single_instance_) {
    refused = std::move(instance);
    return;
  }
  single_instance_ = std::move(instance);
}

}  // namespace framework::detail
