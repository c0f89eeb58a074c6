// Windows and their webviews: templates, a builder, and a cheap handle addressed by label.
// Every call answers an Error instead of throwing; a handle whose window is gone answers
// "window not found".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/error.hpp"
#include "support/url.hpp"

namespace framework {

namespace detail {
class Backend;
}
class App;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// What a window shows first: a page of the application's embedded assets or an external URL.
struct WebviewUrl {
  enum class Kind { app, external };
  Kind kind = Kind::app;
  std::string value;  // asset path ("index.html") or the external URL's href
};

// A window template; only the settings the program relies on are modelled.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WebviewUrl url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> x;
  std::optional<double> y;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximized = false;
  bool decorations = true;
  bool center = false;
};

class Window;

// Events of one window, delivered to the window-event listener on the main thread.
struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, moved, resized };
  Kind kind;
  // For close_requested: set by prevent_close(); the window stays open when true.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

class Window {
 public:
  Window(std::string label, std::shared_ptr<detail::Backend> backend);

  const std::string& label() const { return label_; }
  // The application the window belongs to; nothing once that application has ended.
  std::optional<App> app() const;

  // URL of the top-level document the window's webview shows now.
  std::expected<support::Url, Error> url() const;
  std::expected<std::string, Error> title() const;
  std::expected<void, Error> navigate(const support::Url& url) const;

  std::expected<void, Error> show() const;
  std::expected<void, Error> hide() const;
  std::expected<void, Error> set_focus() const;
  std::expected<void, Error> unminimize() const;
  std::expected<void, Error> minimize() const;
  std::expected<void, Error> maximize() const;
  std::expected<void, Error> unmaximize() const;
  std::expected<void, Error> start_dragging() const;
  std::expected<void, Error> close() const;    // asks; the close-requested listener may prevent it
  std::expected<void, Error> destroy() const;  // closes without asking

  std::expected<bool, Error> is_visible() const;
  std::expected<bool, Error> is_minimized() const;
  std::expected<bool, Error> is_maximized() const;
  std::expected<bool, Error> is_focused() const;
  std::expected<bool, Error> is_fullscreen() const;

  std::expected<PhysicalPosition, Error> outer_position() const;
  std::expected<PhysicalSize, Error> outer_size() const;
  std::expected<PhysicalSize, Error> inner_size() const;
  std::expected<void, Error> set_position(PhysicalPosition position) const;
  std::expected<void, Error> set_size(PhysicalSize size) const;
  std::expected<void, Error> set_title(const std::string& title) const;
  // The smallest inner size the user can resize the window to; nothing lifts the limit.
  std::expected<void, Error> set_min_size(std::optional<PhysicalSize> size) const;
  std::expected<double, Error> scale_factor() const;
  std::expected<std::optional<Monitor>, Error> current_monitor() const;
  std::expected<std::optional<Monitor>, Error> primary_monitor() const;
  std::expected<std::vector<Monitor>, Error> available_monitors() const;

 private:
  std::string label_;
  std::shared_ptr<detail::Backend> backend_;
};

// Answer of a new-window handler: the program's windows never open pages in new windows.
enum class NewWindowResponse { deny, allow };

// Handlers of top-level navigations only; sub-frames never reach them.
using NavigationHandler = std::function<bool(const support::Url& url)>;  // false cancels
using NewWindowHandler = std::function<NewWindowResponse(const support::Url& url)>;
using DocumentTitleHandler = std::function<void(const Window& window, const std::string& title)>;

class WebviewWindowBuilder {
 public:
  WebviewWindowBuilder(App& app, WindowConfig config);

  // Runs before the page's own scripts in every top-level document (never in sub-frames).
  WebviewWindowBuilder& initialization_script(std::string script);
  WebviewWindowBuilder& on_navigation(NavigationHandler handler);
  WebviewWindowBuilder& on_new_window(NewWindowHandler handler);
  WebviewWindowBuilder& on_document_title_changed(DocumentTitleHandler handler);

  // Creates the window on the main thread; fails when the label is taken or the backend refuses.
  std::expected<Window, Error> build();

  struct Blueprint {
    WindowConfig config;
    std::vector<std::string> initialization_scripts;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DocumentTitleHandler on_document_title_changed;
  };

 private:
  App& app_;
  Blueprint blueprint_;
};

}  // namespace framework
