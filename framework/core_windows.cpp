// The core's windows and what reaches their pages: creating and closing windows, menus, the tray
// and other instances, the command channel, and events to pages.
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "framework/detail/commands.hpp"
#include "framework/detail/core.hpp"

namespace framework::detail {
namespace {

// Turns a configured window address into a full URL. For the app kind, `/index.html` loses its
// slash and is appended to the local origin; for other kinds the value has to be a complete URL by
// itself.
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
  return call_on_main([&]() -> std::expected<Window, Error> {
    // A copy, because the blueprint is moved into the map below while the label is still needed
    // for the returned handle.
    const std::string label = blueprint.config.label;
    if (!is_valid_event_name(label)) {
      return std::unexpected(Error{"invalid window label `" + label +
                                   "`: use letters, digits and `-`, `/`, `:`, `_`"});
    }
    {
      std::lock_guard lock(windows_mutex_);
      // A duplicate label is refused before the backend is asked, so no second native window is
      // made for it.
      if (windows_.contains(label)) {
        return std::unexpected(Error{"a window with label `" + label + "` already exists"});
      }
    }
    auto url = initial_url(blueprint.config.url);
    if (!url) return std::unexpected(url.error());
    if (auto made = backend_->create_window(blueprint, *url); !made) {
      return std::unexpected(made.error());
    }
    {
      std::lock_guard lock(windows_mutex_);
      // From here on the callbacks that look up this label find its handlers; before the
      // insertion, allow_navigation answers false for it.
      windows_.insert_or_assign(label, std::move(blueprint));
    }
    return Window(label, backend_);
  });
}

std::optional<Window> Core::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  return Window(std::string(label), backend_);
}

// Returns a snapshot in the map's order; windows created or destroyed afterwards do not change it.
std::vector<Window> Core::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window> out;
  out.reserve(windows_.size());
  for (const auto& [label, blueprint] : windows_) out.emplace_back(label, backend_);
  return out;
}

bool Core::allow_navigation(std::string_view label, const support::Url& url) {
  NavigationHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // Copying the function keeps it alive if the window is erased during the call, and lets it run
    // without the lock.
    handler = it->second.on_navigation;
  }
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
  // Without a handler the default is the opposite of allow_navigation's: new windows are denied.
  if (!handler) return NewWindowResponse::deny;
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
  // Runs both when a document is replaced and from window_destroyed, so a later window with the
  // same label does not inherit listeners.
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window_label == label; });
}

void Core::dispatch_window_event(const std::string& label, WindowEvent& event) {
  if (!registrations_.on_window_event) return;
  const Window window(label, backend_);
  run_guarded([&] { registrations_.on_window_event(window, event); }, "a window-event listener");
}

// Asks the listener first and destroys only if it did not prevent the close. The map entry stays
// until window_destroyed reports the end, so this method does not erase it.
void Core::request_close(std::string label) {
  post([this, label = std::move(label)] {
    {
      std::lock_guard lock(windows_mutex_);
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
    windows_.erase(it);
  }
  document_replaced(label);
  // The label is copied into the task because the view may no longer be valid when the task runs.
  post([this, label = std::string(label)] {
    WindowEvent event{.kind = WindowEvent::Kind::destroyed};
    dispatch_window_event(label, event);
    bool none_left = false;
    {
      std::lock_guard lock(windows_mutex_);
      none_left = windows_.empty();
    }
    // With its last window gone the application has nothing left to show.
    if (none_left) request_exit(0);
  });
}

// For events that need no answer: the event lives inside the task, and a close_prevented set by
// the listener is not read.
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
  // The lambda is mutable so that the arguments can be moved into the listener; the task is
  // therefore good for one run.
  post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
    if (registrations_.on_second_instance) {
      registrations_.on_second_instance(app(), std::move(args), std::move(cwd));
    }
  });
}

void Core::serve_single_instance(std::unique_ptr<SingleInstance> instance) {
  if (!instance) return;
  // The guard is stopped by shutdown before the core goes, so `this` outlives its thread.
  instance->serve([this](HandOver hand_over) {
    second_instance(std::move(hand_over.args), std::move(hand_over.cwd));
  });
  std::unique_ptr<SingleInstance> refused;
  std::lock_guard lock(owned_mutex_);
  // One guard is kept at most, and none once the threads are stopping. The check and the store
  // share one lock, so shutdown cannot slip between them if it sets the flag under the same mutex.
  if (threads_stopping_ || single_instance_) {
    refused = std::move(instance);
    return;
  }
  single_instance_ = std::move(instance);
}

// --- The command channel ---------------------------------------------------------------------

void Core::invoke(std::string window_label, const support::Url& page_url, std::string command,
                  InvokeBody body, InvokeResponder::Sink sink) {
  // Everything is copied or moved into the task, the page URL included, because the caller's
  // references may be gone by then. The second pass runs the rest of the method on the main
  // thread.
  if (!on_main_thread()) {
    post([this, window_label = std::move(window_label), page_url, command = std::move(command),
          body = std::move(body), sink = std::move(sink)]() mutable {
      invoke(std::move(window_label), page_url, std::move(command), std::move(body),
             std::move(sink));
    });
    return;
  }
  // Answers may come from any thread; the page hears them on the main thread, in the order of
  // the queue. One given there with nothing queued before it needs no trip through the queue.
  std::weak_ptr<Core> weak = weak_from_this();
  // The responder holds the core weakly, so a late answer neither keeps the core alive nor touches
  // a destroyed one; it is dropped. If answer A is still queued when B is given on the main
  // thread, B is queued behind A and the page hears them in that order.
  InvokeResponder responder(command, [weak, sink = std::move(sink)](InvokeAnswer answer) {
    auto core = weak.lock();
    if (!core) return;
    if (core->answers_at_once()) {
      sink(std::move(answer));
      return;
    }
    core->post([sink, answer = std::move(answer)] { sink(answer); });
  });
  // The permission check comes before any handler sees the call. Its result travels on in the
  // call's acl; a refusal is answered with the authority's own message.
  auto admitted = context_.authority.check(window_label, page_url, command);
  if (!admitted) {
    responder.reject(admitted.error().message);
    return;
  }
  // The command is copied because the error messages below still use it. The responder is copied
  // too, so this method can reject while the handler may keep its copy and answer later.
  Invoke call{.app = app(),
              .command = command,
              .webview = Webview{.label = window_label, .window_label = window_label},
              .body = std::move(body),
              .responder = responder,
              .acl = std::move(*admitted)};
  // Commands with this prefix, such as `plugin:event|listen`, do not reach the application's
  // handler, even when the framework does not know them.
  if (command.starts_with("plugin:")) {
    answer_framework_command(*this, call);
    return;
  }
  bool handled = false;
  try {
    // True means the handler took the command and will answer through the responder. A missing
    // handler and a handler that returns false both give false, and the page is told the command
    // was not found.
    handled = registrations_.invoke_handler && registrations_.invoke_handler(call);
  } catch (const std::exception& e) {
    responder.reject(e.what());
    return;
  } catch (...) {
    responder.reject("command " + command + " failed");
    return;
  }
  if (!handled) responder.reject("Command " + command + " not found");
}

// --- Events to pages -------------------------------------------------------------------------

void Core::deliver(std::optional<std::string> label, const std::string& event,
                   const nlohmann::ordered_json& payload) {
  // Copied first: a backend may run page script that listens or unlistens while we deliver.
  std::vector<std::pair<std::uint64_t, Listener>> targets;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    // An empty label means every window; otherwise only listeners registered by that window match.
    if (label && listener.window_label != *label) continue;
    targets.emplace_back(id, listener);
  }
  // A listener removed during this loop still gets this event, and one added during it waits for
  // the next.
  for (const auto& [id, listener] : targets) {
    backend_->deliver_event(
        listener.window_label,
        PageEvent{.event = event, .event_id = id, .handler = listener.handler, .payload = payload});
  }
}

// The name is checked at once so that the caller gets the error; delivery happens later from the
// queue. Success means the event was queued, not that a page listened.
std::expected<void, Error> Core::emit(std::string_view event,
                                      const nlohmann::ordered_json& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(Error{"invalid event name `" + std::string(event) + "`"});
  }
  post([this, event = std::string(event), payload] { deliver(std::nullopt, event, payload); });
  return {};
}

// An unknown label is no error: the event then finds no listeners. They are looked up when the
// task runs, so one added before that still hears it.
std::expected<void, Error> Core::emit_to(std::string_view label, std::string_view event,
                                         const nlohmann::ordered_json& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(Error{"invalid event name `" + std::string(event) + "`"});
  }
  post([this, label = std::string(label), event = std::string(event), payload] {
    deliver(label, event, payload);
  });
  return {};
}

std::uint64_t Core::listen(std::string window_label, std::string event, std::uint64_t handler,
                           nlohmann::json target) {
  // The id comes from a counter and is not given back by unlisten, so an old id cannot remove a
  // newer listener.
  const std::uint64_t id = next_listener_id_++;
  listeners_.emplace(id, Listener{.window_label = std::move(window_label),
                                  .event = std::move(event),
                                  .handler = handler,
                                  .target = std::move(target)});
  return id;
}

// Unknown ids and mismatches are ignored silently. If listener 7 belongs to `main`, a call from
// `about` with id 7 leaves it in place.
void Core::unlisten(std::string_view window_label, std::string_view event, std::uint64_t event_id) {
  auto it = listeners_.find(event_id);
  if (it == listeners_.end()) return;
  // A page removes only its own window's listeners.
  if (it->second.window_label != window_label || it->second.event != event) return;
  listeners_.erase(it);
}

}  // namespace framework::detail
