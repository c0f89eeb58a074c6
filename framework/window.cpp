// Window handles and the window builder: each call runs on the main thread and goes to the backend.
#include "framework/window.hpp"

#include <utility>

#include "framework/app.hpp"
#include "framework/detail/core.hpp"

namespace framework {
namespace {

using detail::Backend;
using detail::WindowAction;
using detail::WindowFlag;

// Runs a backend call on the main thread; a window whose application is gone is not found.
template <class F>
auto on_main(const std::shared_ptr<Backend>& backend, F&& fn) -> decltype(fn(*backend)) {
  // A null backend and a backend whose core is gone both end up as a null core, so a single check
  // covers the two cases.
  auto core = backend ? backend->core() : nullptr;
  // Returns before fn is called, so no backend code runs for a dead application. The return type
  // is taken from fn, so fn must return a std::expected whose error type can hold this error.
  if (!core) return std::unexpected(detail::window_not_found());
  // The lambda holds fn and backend by reference, and the callers' lambdas refer to their own
  // arguments in the same way. This relies on call_on_main finishing the work before it returns;
  // queueing it for later would leave those references dangling.
  return core->call_on_main([&] { return fn(*backend); });
}

// Shared path for operations that need nothing but the label. A new one takes a WindowAction
// value, handling in the backend's act, and a one-line method below.
std::expected<void, Error> act(const std::shared_ptr<Backend>& backend, const std::string& label,
                               WindowAction action) {
  return on_main(backend, [&](Backend& b) { return b.act(label, action); });
}

// The outer result says whether the question could be answered, the inner bool is the answer. With
// a null backend, is_visible() gives an error here, not false, so test the expected before reading
// the bool.
std::expected<bool, Error> query(const std::shared_ptr<Backend>& backend, const std::string& label,
                                 WindowFlag flag) {
  return on_main(backend, [&](Backend& b) { return b.flag(label, flag); });
}

}  // namespace

// Neither argument is checked. A handle built with a null backend is valid to hold: app() gives
// nothing and the window operations answer with an error.
Window::Window(std::string label, std::shared_ptr<detail::Backend> backend)
    : label_(std::move(label)), backend_(std::move(backend)) {}

// Reads the core directly on the calling thread instead of going through on_main, and reports a
// missing application as an empty optional rather than an Error.
std::optional<App> Window::app() const {
  auto core = backend_ ? backend_->core() : nullptr;
  if (!core) return std::nullopt;
  return core->app();
}

// The handle stores only the label, so the backend is asked again on each call and nothing is
// cached here.
std::expected<support::Url, Error> Window::url() const {
  return on_main(backend_, [&](Backend& b) { return b.url(label_); });
}
std::expected<std::string, Error> Window::title() const {
  return on_main(backend_, [&](Backend& b) { return b.title(label_); });
}
std::expected<void, Error> Window::navigate(const support::Url& url) const {
  return on_main(backend_, [&](Backend& b) { return b.navigate(label_, url); });
}

std::expected<void, Error> Window::show() const {
  return act(backend_, label_, WindowAction::show);
}
std::expected<void, Error> Window::hide() const {
  return act(backend_, label_, WindowAction::hide);
}
std::expected<void, Error> Window::set_focus() const {
  return act(backend_, label_, WindowAction::set_focus);
}
std::expected<void, Error> Window::unminimize() const {
  return act(backend_, label_, WindowAction::unminimize);
}
std::expected<void, Error> Window::minimize() const {
  return act(backend_, label_, WindowAction::minimize);
}
std::expected<void, Error> Window::maximize() const {
  return act(backend_, label_, WindowAction::maximize);
}
std::expected<void, Error> Window::unmaximize() const {
  return act(backend_, label_, WindowAction::unmaximize);
}
std::expected<void, Error> Window::start_dragging() const {
  return act(backend_, label_, WindowAction::start_dragging);
}
std::expected<void, Error> Window::close() const {
  return act(backend_, label_, WindowAction::close);
}
std::expected<void, Error> Window::destroy() const {
  return act(backend_, label_, WindowAction::destroy);
}
std::expected<bool, Error> Window::is_visible() const {
  return query(backend_, label_, WindowFlag::visible);
}
std::expected<bool, Error> Window::is_minimized() const {
  return query(backend_, label_, WindowFlag::minimized);
}
// Uses its own backend method, not a WindowFlag, so changes to query() do not reach it.
std::expected<bool, Error> Window::is_fullscreen() const {
  return on_main(backend_, [&](Backend& b) { return b.is_fullscreen(label_); });
}
std::expected<bool, Error> Window::is_maximized() const {
  return query(backend_, label_, WindowFlag::maximized);
}
std::expected<bool, Error> Window::is_focused() const {
  return query(backend_, label_, WindowFlag::focused);
}

std::expected<PhysicalPosition, Error> Window::outer_position() const {
  return on_main(backend_, [&](Backend& b) { return b.outer_position(label_); });
}
std::expected<PhysicalSize, Error> Window::outer_size() const {
  return on_main(backend_, [&](Backend& b) { return b.outer_size(label_); });
}
std::expected<PhysicalSize, Error> Window::inner_size() const {
  return on_main(backend_, [&](Backend& b) { return b.inner_size(label_); });
}
std::expected<void, Error> Window::set_position(PhysicalPosition position) const {
  return on_main(backend_, [&](Backend& b) { return b.set_position(label_, position); });
}
std::expected<void, Error> Window::set_size(PhysicalSize size) const {
  return on_main(backend_, [&](Backend& b) { return b.set_size(label_, size); });
}
std::expected<void, Error> Window::set_title(const std::string& title) const {
  return on_main(backend_, [&](Backend& b) { return b.set_title(label_, title); });
}
// An empty optional is passed on as it is, so the backend can tell it from a size of 0 by 0.
std::expected<void, Error> Window::set_min_size(std::optional<PhysicalSize> size) const {
  return on_main(backend_, [&](Backend& b) { return b.set_min_size(label_, size); });
}
std::expected<double, Error> Window::scale_factor() const {
  return on_main(backend_, [&](Backend& b) { return b.scale_factor(label_); });
}
// Two layers to check: an error means the call failed, while success holding an empty optional
// means the backend named no monitor.
std::expected<std::optional<Monitor>, Error> Window::current_monitor() const {
  return on_main(backend_, [&](Backend& b) { return b.current_monitor(label_); });
}
std::expected<std::optional<Monitor>, Error> Window::primary_monitor() const {
  return on_main(backend_, [&](Backend& b) { return b.primary_monitor(label_); });
}
std::expected<std::vector<Monitor>, Error> Window::available_monitors() const {
  return on_main(backend_, [&](Backend& b) { return b.available_monitors(label_); });
}

// Only a reference to app is kept, so the App must outlive the builder up to build().
WebviewWindowBuilder::WebviewWindowBuilder(App& app, WindowConfig config) : app_(app) {
  blueprint_.config = std::move(config);
}

// Scripts add up in call order, whereas setting a handler again replaces the earlier one.
WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  blueprint_.initialization_scripts.push_back(std::move(script));
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHandler handler) {
  blueprint_.on_navigation = std::move(handler);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(NewWindowHandler handler) {
  blueprint_.on_new_window = std::move(handler);
  return *this;
}
// This handler returns nothing, so unlike the two above it can't refuse what it is told about.
WebviewWindowBuilder& WebviewWindowBuilder::on_document_title_changed(
    DocumentTitleHandler handler) {
  blueprint_.on_document_title_changed = std::move(handler);
  return *this;
}

// The blueprint is passed without being moved, so a second build() would ask for the same label
// again.
std::expected<Window, Error> WebviewWindowBuilder::build() {
  return detail::core_of(app_).create_window(blueprint_);
}

}  // namespace framework
