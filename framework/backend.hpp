// What a backend provides to the core: native windows by label, their webviews' top-level
// documents, monitors, the event loop, and delivery of events to pages. Internal to framework/.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"
#include "support/url.hpp"

namespace framework::detail {

class Core;

// An event on its way to one listener of a page.
struct PageEvent {
  std::string event;
  std::uint64_t event_id = 0;  // the listener's id, as `plugin:event|listen` answered it
  std::uint64_t handler = 0;   // the page's callback for the listener
  nlohmann::json payload;
};

enum class WindowAction {
  show,
  hide,
  set_focus,
  unminimize,
  minimize,
  maximize,
  unmaximize,
  start_dragging,
  close,    // asks: the backend hands the request to Core::request_close
  destroy,  // closes at once: the backend destroys and reports Core::window_destroyed
};

enum class WindowFlag { visible, minimized, maximized, focused };

// Every method is called on the main thread (the core marshals), except bind, clock, wake and exit.
// Page calls go the other way: the backend hands each to Core::invoke with a sink that carries the
// answer back to the calling document (the core calls the sink on the main thread).
// Window operations answer Error{"window not found"} for a label that has no live window.
class Backend {
 public:
  virtual ~Backend() = default;

  // The core this backend serves; set once when the application is built.
  void bind(std::weak_ptr<Core> core) { core_ = std::move(core); }
  std::shared_ptr<Core> core() const { return core_.lock(); }
  bool bound() const { return !core_.expired(); }

  // The clock the core orders delayed tasks by. Any thread.
  virtual Clock& clock() = 0;
  // The core has new work: the loop should call Core::pump soon. Any thread.
  virtual void wake() = 0;
  // Runs the event loop until Core::exit_code() is set.
  virtual void run_loop(Core& core) = 0;
  // The application is ending with `code`; the loop returns after this.
  virtual void exit(int code) = 0;

  // Creates the native window and its webview showing `url` as the first top-level document.
  virtual std::expected<void, Error> create_window(const WebviewWindowBuilder::Spec& spec,
                                                   const support::Url& url) = 0;
  // Destroys a window after an unprevented close request, without asking again.
  virtual void destroy_window(std::string_view label) = 0;

  virtual std::expected<void, Error> act(std::string_view label, WindowAction action) = 0;
  virtual std::expected<bool, Error> flag(std::string_view label, WindowFlag flag) = 0;
  virtual std::expected<std::string, Error> title(std::string_view label) = 0;
  // URL of the window's top-level document now.
  virtual std::expected<support::Url, Error> url(std::string_view label) = 0;
  // A program navigation; it asks Core::allow_navigation first like any other.
  virtual std::expected<void, Error> navigate(std::string_view label, const support::Url& url) = 0;

  virtual std::expected<PhysicalPosition, Error> outer_position(std::string_view label) = 0;
  virtual std::expected<PhysicalPosition, Error> inner_position(std::string_view label) = 0;
  virtual std::expected<PhysicalSize, Error> outer_size(std::string_view label) = 0;
  virtual std::expected<PhysicalSize, Error> inner_size(std::string_view label) = 0;
  virtual std::expected<void, Error> set_position(std::string_view label, PhysicalPosition p) = 0;
  virtual std::expected<void, Error> set_size(std::string_view label, PhysicalSize size) = 0;
  virtual std::expected<double, Error> scale_factor(std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) = 0;
  virtual std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) = 0;

  // Hands an event to a listener of the window's current top-level document.
  virtual void deliver_event(std::string_view label, const PageEvent& event) = 0;

 private:
  std::weak_ptr<Core> core_;  // written once by Core::create before any other thread sees it
};

// The backend Builder::build uses when it is given none.
std::shared_ptr<Backend> make_default_backend();

}  // namespace framework::detail
