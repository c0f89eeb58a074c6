// The desktop backend on GTK 3, WebKitGTK 4.1 and an application indicator: real windows, a real
// browser engine for each window's pages, GDK monitors, the tray and the desktop's opener. GTK is
// touched only on the thread that opened the display, which must be the one that runs the
// application. For the backend's tests and benchmark; a program includes desktop_backend.hpp.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backends/gtk/desktop_backend.hpp"
#include "framework/detail/backend.hpp"
#include "framework/detail/desktop_backend.hpp"

namespace framework::gtk {

// A page call as it reaches the core: which window, which document URL, which command.
struct ObservedCall {
  std::string window_label;
  std::string page_url;
  std::string command;
};

struct Options {
  // Website data (cookies, storage, caches) kept in memory only; otherwise in "webview/" under
  // the application-data folder.
  bool ephemeral = false;
  // One more certificate authority the webview trusts for HTTPS pages, for a local development
  // dashboard; see support::extra_ca_from_environment.
  std::optional<std::filesystem::path> extra_ca_file;
  // Replaces the desktop's default handler as the opener (tests record the URLs instead).
  std::function<std::expected<void, Error>(const support::Url&)> open_url;
  detail::UserServices user_services;
  // Sees every page call on its way to the core, before the permission check (tests, benchmarks).
  std::function<void(const ObservedCall&)> on_page_call;
};

// Opens the default display for GTK on this thread; false when there is none to open.
bool open_display();

// A backend on the display open_display opened; call open_display first, on the same thread.
std::shared_ptr<detail::Backend> make_backend(Options options = {});

// An open message dialog as the user sees it.
struct ShownDialog {
  std::uint64_t id = 0;  // the backend's own, in the order dialogs were shown
  std::string title;
  std::string text;                  // as the dialog's label shows it
  std::vector<std::string> buttons;  // their labels without mnemonics: "OK", "Cancel"
  MessageKind kind = MessageKind::info;
};

// Test and benchmark control over a backend made by make_backend, used on its GTK thread.
class Control {
 public:
  explicit Control(std::shared_ptr<detail::Backend> backend);

  // Runs the GTK loop (and so the application's queued work) until done() holds or `limit`
  // passes; answers done().
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Runs `body` as an async function in the main world of the window's top-level document and
  // answers its result as JSON, or the script's error.
  std::expected<nlohmann::json, Error> evaluate(
      std::string_view label, std::string_view body,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The same without waiting: `done` receives the result on the GTK thread, while whatever loop
  // runs there (the application's own, say) runs. False when there is no such window.
  using Evaluated = std::function<void(std::expected<nlohmann::json, Error>)>;
  bool start_evaluate(std::string_view label, std::string_view body, Evaluated done) const;
  // How many top-level documents of the window have committed so far.
  std::uint64_t commits(std::string_view label) const;
  // Whether the window's current top-level document has finished loading.
  bool loaded(std::string_view label) const;
  // The texts the tray's menus show for the menu item `id`; choosing it as the user would.
  std::vector<std::string> menu_item_texts(std::string_view id) const;
  bool choose_menu_item(std::string_view id) const;
  // The message dialogs open now, oldest first; clicking one's button by its label, or closing
  // it as the window manager's close button does. False when there is no such dialog or button.
  std::vector<ShownDialog> dialogs() const;
  bool click_dialog_button(std::uint64_t id, std::string_view label) const;
  bool close_dialog(std::uint64_t id) const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace framework::gtk
