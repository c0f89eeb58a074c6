// What a backend provides to the core: native windows by label, their webviews' top-level
// documents, monitors, the event loop, delivery of events to pages, menus and the tray, and the
// desktop session's services (opener, URL schemes, languages). Internal to framework/.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/dialog.hpp"
#include "framework/error.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"
#include "support/url.hpp"

namespace framework::detail {

class Core;

// The desktop's own handler for a URL (Linux: `gio open` started detached; Windows: the shell's
// "open" verb), framework/platform/*/opener.cpp.
std::expected<void, Error> open_with_default_handler(const support::Url& url);

// A menu item as a backend sees it; `key` tells items apart, `id` is what menu events carry.
struct MenuItemRecord {
  std::uint64_t key = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct TrayRecord {
  std::string id;
  std::optional<std::uint64_t> menu;  // a menu made with create_menu
  std::string tooltip;
  bool menu_on_left_click = false;
  std::optional<Icon> icon;
};

// What registering the application's URL schemes needs.
struct SchemeRegistration {
  std::vector<std::string> schemes;
  std::string identifier;    // names the desktop entry
  std::string product_name;  // its display name
};

// Whether `scheme` is a URL scheme by RFC 3986's syntax.
bool is_url_scheme(std::string_view scheme);

// Names this executable as the current user's handler of each scheme (framework/platform/*).
// Linux: writes "$XDG_DATA_HOME/applications/<identifier>.desktop" (else under ~/.local/share)
// with `x-scheme-handler/<scheme>` for each scheme. Windows: HKCU\Software\Classes\<scheme>.
std::expected<void, Error> write_scheme_handler_entry(const SchemeRegistration& registration);
// Linux only: that entry's text for `program`, quoted so that no character of the path acts as a
// separator, shell character or field code; a path with control characters or not in UTF-8 is
// refused.
std::expected<std::string, Error> scheme_handler_entry(const SchemeRegistration& registration,
                                                       const std::filesystem::path& program);

// A message dialog as a backend shows it (the title already chosen).
struct MessageDialogRecord {
  std::string title;
  std::string text;
  MessageButtons buttons = MessageButtons::ok;
  MessageKind kind = MessageKind::info;
};

// The answer of one shown message dialog. The backend keeps it with its native dialog and calls
// answer() once on the main thread, or destroys it when the dialog ends without an answer; the
// caller's handler is then destroyed uncalled. When the application shuts down first, the
// handler is destroyed then, and a later answer() does nothing. Move-only.
class DialogAnswer {
 public:
  struct Slot;
  explicit DialogAnswer(std::unique_ptr<Slot> slot);
  DialogAnswer(DialogAnswer&&) noexcept;
  DialogAnswer& operator=(DialogAnswer&&) noexcept;
  ~DialogAnswer();
  // Hands `ok` to the handler unless it was answered or dropped before; a handler that throws is
  // reported on stderr.
  void answer(bool ok);

 private:
  std::unique_ptr<Slot> slot_;
};

// The scripts the registered components add to every window's top-level document, in the main
// world after the command channel's object: the opener's link interception (Builder::opener(true))
// and the dialog component's alert and confirm.
std::vector<std::string_view> component_page_scripts(const Core& core);

// An event on its way to one listener of a page.
struct PageEvent {
  std::string event;
  std::uint64_t event_id = 0;      // the listener's id, as `plugin:event|listen` answered it
  std::uint64_t handler = 0;       // the page's callback for the listener
  nlohmann::ordered_json payload;  // members in the order the emitter wrote them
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

// What a window operation answers for a label that has no live window.
inline Error window_not_found() {
  return Error{"window not found"};
}

// Every method is called on the main thread (the core marshals), except bind, clock, wake and exit.
// Page calls go the other way: the backend hands each to Core::invoke with a sink that carries the
// answer back to the calling document (the core calls the sink on the main thread).
// Window operations answer window_not_found() for a label that has no live window.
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
  virtual std::expected<void, Error> create_window(const WebviewWindowBuilder::Blueprint& blueprint,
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
  virtual std::expected<void, Error> set_title(std::string_view label, std::string_view title) = 0;
  virtual std::expected<void, Error> set_min_size(std::string_view label,
                                                  std::optional<PhysicalSize> size) = 0;
  virtual std::expected<double, Error> scale_factor(std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) = 0;
  virtual std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) = 0;

  // Hands an event to a listener of the window's current top-level document.
  virtual void deliver_event(std::string_view label, const PageEvent& event) = 0;

  // Whether the window fills its screen in full-screen mode. A backend whose windows never go
  // full-screen keeps this default: false for a live window.
  virtual std::expected<bool, Error> is_fullscreen(std::string_view label) {
    auto visible = flag(label, WindowFlag::visible);
    if (!visible) return std::unexpected(visible.error());
    return false;
  }

  // Hands the URL to the desktop's default handler for it; the default starts the system one.
  virtual std::expected<void, Error> open_url(const support::Url& url) {
    return open_with_default_handler(url);
  }

  // Shows a message dialog without a parent window and returns without waiting for it; `answer`
  // goes with the dialog. A backend without dialogs keeps this default: nothing is shown and the
  // answer is dropped, as for a dialog that ends without one.
  virtual std::expected<void, Error> show_message_dialog(const MessageDialogRecord& /*dialog*/,
                                                         DialogAnswer /*answer*/) {
    return {};
  }

  // --- Menus and the tray (main thread). A backend without a tray accepts them, shows nothing.
  virtual std::expected<void, Error> create_menu_item(const MenuItemRecord& /*item*/) { return {}; }
  virtual std::expected<void, Error> create_menu(std::uint64_t /*menu*/,
                                                 const std::vector<std::uint64_t>& /*items*/) {
    return {};
  }
  virtual std::expected<void, Error> create_tray(const TrayRecord& /*tray*/) { return {}; }
  virtual std::expected<void, Error> set_menu_item_text(std::uint64_t /*item*/,
                                                        std::string_view /*text*/) {
    return {};
  }

  // --- The desktop session (any thread); the defaults are the platform's real ones.
  // Makes the program the current user's handler of the schemes (a desktop entry).
  virtual std::expected<void, Error> register_url_schemes(const SchemeRegistration& registration) {
    return write_scheme_handler_entry(registration);
  }
  // The user's preferred interface languages, most preferred first.
  virtual std::vector<std::string> preferred_languages();
  // Whether Builder::build claims the per-user single instance (framework/single_instance.hpp).
  virtual bool guards_single_instance() const { return true; }

 private:
  std::weak_ptr<Core> core_;  // written once by Core::create before any other thread sees it
};

// The backend Builder::build uses when it is given none.
std::shared_ptr<Backend> make_default_backend();

}  // namespace framework::detail
