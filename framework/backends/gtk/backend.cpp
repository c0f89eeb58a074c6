// The GTK backend: making and ending it, the desktop services (opener, menus and the tray, URL
// schemes), and the entry points that open the display and make the backend.
#include "framework/backends/gtk/backend.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/development_ca.hpp"
#include "support/environment.hpp"

namespace framework::gtk {

// Must run on the thread that will run GTK, since that thread's id is recorded here and checked by
// the destructor. The base class is initialised first, so it reads user_services before options is
// moved from. The tray callbacks capture this, so the tray must not outlive the backend.
GtkBackend::GtkBackend(Options options)
    : DesktopBackend(options.user_services),
      options_(std::move(options)),
      gtk_thread_(std::this_thread::get_id()),
      tray_(std::make_unique<Tray>([this](std::string id) { menu_chosen(std::move(id)); },
                                   [this](TrayIconEvent event) { tray_clicked(event); })) {
  if (options_.extra_ca_file) {
    GError* error = nullptr;
    extra_ca_ = g_tls_certificate_new_from_file(options_.extra_ca_file->c_str(), &error);
    // An unreadable file is reported but not fatal: extra_ca_ stays null and the backend starts
    // without the extra certificate.
    if (extra_ca_ == nullptr) {
      std::fprintf(stderr, "the extra CA file cannot be read: %s\n",
                   error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
    }
  }
}

GtkBackend::~GtkBackend() {
  // GTK objects belong to their thread; off it they are left to the process's end.
  if (std::this_thread::get_id() != gtk_thread_) {
    (void)tray_.release();
    // tray_ is empty by now, so its unique_ptr does not run the Tray destructor on this thread.
    return;
  }
  // GLib source ids are never 0, so 0 stands for no pending timer. A timer left in place could
  // fire into a destroyed backend.
  if (due_timer_ != 0) g_source_remove(due_timer_);
  // Open dialogs end without an answer.
  auto open_dialogs = std::move(dialogs_);
  // The loop walks a local map, so a handler that runs during destruction and edits dialogs_
  // cannot invalidate the iteration.
  for (auto& [id, widget] : open_dialogs) gtk_widget_destroy(widget);
  auto windows = std::move(windows_);
  // Every record is forgotten before the first window is destroyed, hence two passes and not one.
  for (auto& [label, record] : windows) forget(*record);
  for (auto& [label, record] : windows) gtk_widget_destroy(record->window);
  if (context_ != nullptr) g_object_unref(context_);
  if (extra_ca_ != nullptr) g_object_unref(extra_ca_);
}

// --- Desktop services ----------------------------------------------------------------------------

std::expected<void, Error> GtkBackend::open_url(const support::Url& url) {
  // A function given in the options replaces the default opener entirely, its errors included.
  if (options_.open_url) return options_.open_url(url);
  return detail::Backend::open_url(url);
}

std::expected<void, Error> GtkBackend::create_menu_item(const detail::MenuItemRecord& item) {
  return tray_->create_item(item);
}
std::expected<void, Error> GtkBackend::create_menu(std::uint64_t menu,
                                                   const std::vector<std::uint64_t>& items) {
  return tray_->create_menu(menu, items);
}
std::expected<void, Error> GtkBackend::create_tray(const detail::TrayRecord& tray) {
  return tray_->create_icon(tray);
}
std::expected<void, Error> GtkBackend::set_menu_item_text(std::uint64_t item,
                                                          std::string_view text) {
  return tray_->set_text(item, text);
}

void GtkBackend::menu_chosen(std::string id) {
  // The core is held weakly, so a choice made after it has gone is dropped.
  if (auto core = this->core()) core->menu_event(MenuEvent{.id = std::move(id)});
}
void GtkBackend::tray_clicked(TrayIconEvent event) {
  if (auto core = this->core()) core->tray_icon_event(event);
}

// --- Entry points --------------------------------------------------------------------------------

bool open_display() {
  static std::once_flag once;
  static bool opened = false;
  // GTK is initialised at most once per process. A failure is remembered too: later calls answer
  // false without trying again.
  std::call_once(once, [] { opened = gtk_init_check(nullptr, nullptr) != FALSE; });
  return opened;
}

std::shared_ptr<detail::Backend> make_backend(Options options) {
  return std::make_shared<GtkBackend>(std::move(options));
}

// A null pointer is a successful answer here, not an error: it means there is no desktop to show
// windows on.
std::expected<std::shared_ptr<detail::Backend>, Error> make_desktop_backend() {
  if (support::development_setting("BRAMBLETON_BACKEND") == "headless") return nullptr;
  const auto has = [](std::string_view name) {
    auto value = support::get_env(name);
    return value && !value->empty();
  };
  // Either variable is enough, and an empty one counts as unset: DISPLAY="" with
  // WAYLAND_DISPLAY="wayland-0" goes on to open the display.
  if (!has("DISPLAY") && !has("WAYLAND_DISPLAY")) return nullptr;
  if (!open_display()) {
    std::fprintf(stderr, "the display cannot be opened; running without windows\n");
    return nullptr;
  }
  Options options;
  options.extra_ca_file = support::extra_ca_from_environment();
  return make_backend(std::move(options));
}

}  // namespace framework::gtk
