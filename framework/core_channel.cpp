// The core's side of the page channel: calls from pages (checked, dispatched and answered exactly
// once on the main thread) and events to the pages' listeners.
#include <exception>
#include <string>
#include <utility>

#include "framework/detail/core.hpp"
#include "framework/detail/plugin_commands.hpp"

namespace framework::detail {

// --- The command channel ---------------------------------------------------------------------

void Core::invoke(std::string window_label, const support::Url& page_url, std::string command,
                  InvokeBody body, InvokeResponder::Sink sink) {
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
  InvokeResponder responder(command, [weak, sink = std::move(sink)](InvokeAnswer answer) {
    auto core = weak.lock();
    if (!core) return;
    if (core->answers_at_once()) {
      sink(std::move(answer));
      return;
    }
    core->post([sink, answer = std::move(answer)] { sink(answer); });
  });
  auto admitted = context_.authority.check(window_label, page_url, command);
  if (!admitted) {
    responder.reject(admitted.error().message);
    return;
  }
  Invoke call{.app = app(),
              .command = command,
              .webview = Webview{.label = window_label, .window_label = window_label},
              .body = std::move(body),
              .responder = responder,
              .acl = std::move(*admitted)};
  if (command.starts_with("plugin:")) {
    answer_framework_command(*this, call);
    return;
  }
  bool handled = false;
  try {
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
    if (label && listener.window_label != *label) continue;
    targets.emplace_back(id, listener);
  }
  for (const auto& [id, listener] : targets) {
    backend_->deliver_event(
        listener.window_label,
        PageEvent{.event = event, .event_id = id, .handler = listener.handler, .payload = payload});
  }
}

std::expected<void, Error> Core::emit(std::string_view event,
                                      const nlohmann::ordered_json& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(Error{"invalid event name `" + std::string(event) + "`"});
  }
  post([this, event = std::string(event), payload] { deliver(std::nullopt, event, payload); });
  return {};
}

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
  const std::uint64_t id = next_listener_id_++;
  listeners_.emplace(id, Listener{.window_label = std::move(window_label),
                                  .event = std::move(event),
                                  .handler = handler,
                                  .target = std::move(target)});
  return id;
}

void Core::unlisten(std::string_view window_label, std::string_view event, std::uint64_t event_id) {
  auto it = listeners_.find(event_id);
  if (it == listeners_.end()) return;
  // A page removes only its own window's listeners.
  if (it->second.window_label != window_label || it->second.event != event) return;
  listeners_.erase(it);
}

}  // namespace framework::detail
