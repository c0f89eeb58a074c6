// The GTK backend: the GLib loop driving the core, one GtkWindow with a WebKitWebView per window,
// the local-page scheme, the top-level navigation policy, the command channel's native end,
// geometry and monitors from GDK, the tray and the opener.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "framework/backends/gtk/channel.hpp"
#include "framework/backends/gtk/gtk.hpp"
#include "framework/backends/gtk/tray.hpp"
#include "framework/core.hpp"
#include "support/development_ca.hpp"
#include "support/environment.hpp"

namespace framework::gtk {
namespace {

using detail::WindowAction;
using detail::WindowFlag;

// GObject casts without the checking macros (which are C casts).
template <class To, class From>
To* as(From* object) {
  return static_cast<To*>(static_cast<void*>(object));
}

template <class Fn>
gulong connect(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                               nullptr, GConnectFlags{});
}

constexpr const char* kLocalScheme = "app";
constexpr const char* kLocalHost = "localhost";

Error not_found() {
  return Error{"window not found"};
}

std::string_view mime_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},         {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".txt", "text/plain"},      {".wasm", "application/wasm"}};
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

std::int32_t scaled(int value, int scale) {
  return static_cast<std::int32_t>(std::int64_t{value} * scale);
}
std::uint32_t scaled_size(int value, int scale) {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{value} * scale, 0));
}
int unscaled(double value, int scale) {
  return static_cast<int>(std::clamp(std::round(value / std::max(scale, 1)), -1e9, 1e9));
}

Monitor monitor_of(GdkMonitor* monitor, int index) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{
      .name = model != nullptr && *model != '\0' ? model : "monitor-" + std::to_string(index),
      .position = {scaled(geometry.x, scale), scaled(geometry.y, scale)},
      .size = {scaled_size(geometry.width, scale), scaled_size(geometry.height, scale)},
      .work_area_position = {scaled(work_area.x, scale), scaled(work_area.y, scale)},
      .work_area_size = {scaled_size(work_area.width, scale), scaled_size(work_area.height, scale)},
      .scale_factor = static_cast<double>(scale)};
}

// Hands the core's queued work to the GLib loop. A thread of ours waits for the core to have work
// (new, due, or a wake) and asks the loop to pump once, then waits for that pump; so delayed tasks
// run on time without a polling timer, and the core's queue is never touched off its main thread.
struct Pumper {
  std::mutex mutex;
  std::condition_variable pumped;
  detail::Core* core = nullptr;  // guarded by mutex; cleared when the core stops
  bool pump_pending = false;     // guarded by mutex
  bool stopping = false;         // guarded by mutex
  GMainLoop* loop = nullptr;     // guarded by mutex; the loop run_loop runs
};

gboolean run_pump(gpointer data) {
  auto& pumper = **static_cast<std::shared_ptr<Pumper>*>(data);
  detail::Core* core = nullptr;
  {
    std::lock_guard lock(pumper.mutex);
    core = pumper.core;
  }
  if (core != nullptr) core->pump();
  {
    std::lock_guard lock(pumper.mutex);
    pumper.pump_pending = false;
  }
  pumper.pumped.notify_all();
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer data) {
  auto& pumper = **static_cast<std::shared_ptr<Pumper>*>(data);
  std::lock_guard lock(pumper.mutex);
  if (pumper.loop != nullptr) g_main_loop_quit(pumper.loop);
  return G_SOURCE_REMOVE;
}

void drop_pumper(gpointer data) {
  delete static_cast<std::shared_ptr<Pumper>*>(data);
}

}  // namespace

class GtkBackend;

// One window: its GTK widgets and what is known of its top-level document.
struct WindowRecord {
  WindowRecord(GtkBackend* owner_backend, std::string window_label, support::Url first_url)
      : owner(owner_backend), label(std::move(window_label)), url(std::move(first_url)) {}

  GtkBackend* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  DocumentLedger ledger;
  support::Url url;  // the committed top-level document's, same-document moves included
  std::optional<std::string> approved;  // a URL the navigation handler already allowed
  bool provisional = false;             // a top-level load has started and not committed yet
  bool committed_load = false;          // the load under way has committed a document
  bool loaded = false;                  // a committed document has finished loading
  std::uint64_t commits = 0;
  bool minimized = false;
  std::optional<std::pair<int, int>> last_position;  // logical, for moved events
  std::optional<std::pair<int, int>> last_size;
};

class GtkBackend final : public detail::Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  explicit GtkBackend(Options options)
      : options_(std::move(options)),
        gtk_thread_(std::this_thread::get_id()),
        pumper_(std::make_shared<Pumper>()),
        tray_(std::make_unique<Tray>([this](std::string id) { menu_chosen(std::move(id)); },
                                     [this](TrayIconEvent event) { tray_clicked(event); })) {
    if (options_.extra_ca_file) {
      GError* error = nullptr;
      extra_ca_ = g_tls_certificate_new_from_file(options_.extra_ca_file->c_str(), &error);
      if (extra_ca_ == nullptr) {
        std::fprintf(stderr, "the extra CA file cannot be read: %s\n",
                     error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
      }
    }
  }

  ~GtkBackend() override {
    stop_pumping();
    // GTK objects belong to their thread; off it they are left to the process's end.
    if (std::this_thread::get_id() != gtk_thread_) {
      (void)tray_.release();
      return;
    }
    // Open dialogs end without an answer.
    auto open_dialogs = std::move(dialogs_);
    for (auto& [id, widget] : open_dialogs) gtk_widget_destroy(widget);
    auto windows = std::move(windows_);
    for (auto& [label, record] : windows) forget(*record);
    for (auto& [label, record] : windows) gtk_widget_destroy(record->window);
    if (context_ != nullptr) g_object_unref(context_);
    if (extra_ca_ != nullptr) g_object_unref(extra_ca_);
  }

  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // --- Loop --------------------------------------------------------------------------------------

  Clock& clock() override { return system_clock(); }
  void wake() override {}  // the pumping thread waits on the core itself

  void run_loop(detail::Core& core) override {
    start_pumping(core);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
      std::lock_guard lock(pumper_->mutex);
      pumper_->loop = loop;
    }
    if (!core.exit_code()) g_main_loop_run(loop);
    {
      std::lock_guard lock(pumper_->mutex);
      pumper_->loop = nullptr;
    }
    g_main_loop_unref(loop);
  }

  void exit(int) override {
    g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, quit_loop,
                               new std::shared_ptr<Pumper>(pumper_), drop_pumper);
  }

  // Starts the pumping thread once the core exists; called on the GTK thread.
  void start_pumping(detail::Core& core) {
    if (pumping_.joinable()) return;
    {
      std::lock_guard lock(pumper_->mutex);
      if (pumper_->stopping) return;
      pumper_->core = &core;
    }
    pumping_ = std::thread([pumper = pumper_] { pump_loop(pumper); });
    // The core stops (shutdown) before any of its members die: stop and join here, so the
    // thread never waits on a core that is going away.
    stop_pumping_on_shutdown_.emplace(core.stop_token(), [this] { stop_pumping(); });
  }

  // --- Windows -------------------------------------------------------------------------------

  std::expected<void, Error> create_window(const WebviewWindowBuilder::Blueprint& blueprint,
                                           const support::Url& url) override {
    const WindowConfig& config = blueprint.config;
    if (windows_.contains(config.label)) {
      return std::unexpected(Error{"a window with label `" + config.label + "` already exists"});
    }
    auto core = this->core();
    if (core) start_pumping(*core);
    if (!ensure_context()) return std::unexpected(Error{"the web engine cannot start"});

    auto record = std::make_unique<WindowRecord>(this, config.label, url);
    record->approved = url.href();  // the first document is the program's own choice

    record->content = webkit_user_content_manager_new();
    connect(record->content, "script-message-received::channel", &on_script_message, record.get());
    webkit_user_content_manager_register_script_message_handler_in_world(
        record->content, kMessageHandler, kRelayWorld);
    add_script(record->content, relay_script(), kRelayWorld);
    add_script(record->content, page_channel_script(), nullptr);
    if (core) {
      for (const auto script : detail::component_page_scripts(*core)) {
        add_script(record->content, script, nullptr);
      }
    }
    for (const auto& script : blueprint.initialization_scripts) {
      add_script(record->content, script, nullptr);
    }

    record->view =
        as<WebKitWebView>(g_object_new(webkit_web_view_get_type(), "web-context", context_,
                                       "user-content-manager", record->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(record->view);
    // Every history step makes a new document, as every other navigation does.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = as<GtkWindow>(record->window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, unscaled(config.width, 1), unscaled(config.height, 1));
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    if (config.min_width || config.min_height) {
      GdkGeometry hints{};
      hints.min_width = unscaled(config.min_width.value_or(0), 1);
      hints.min_height = unscaled(config.min_height.value_or(0), 1);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.x && config.y) {
      gtk_window_move(window, unscaled(*config.x, 1), unscaled(*config.y, 1));
    } else if (config.center) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (config.maximized) gtk_window_maximize(window);
    gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
    if (core && core->context().default_window_icon) {
      if (GdkPixbuf* icon = pixbuf_of(*core->context().default_window_icon)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
      }
    }
    gtk_container_add(as<GtkContainer>(record->window), as<GtkWidget>(record->view));

    WindowRecord* raw = record.get();
    connect(record->window, "delete-event", &on_delete, raw);
    connect(record->window, "destroy", &on_destroy, raw);
    connect(record->window, "configure-event", &on_configure, raw);
    connect(record->window, "window-state-event", &on_window_state, raw);
    connect(record->window, "focus-in-event", &on_focus_in, raw);
    connect(record->window, "focus-out-event", &on_focus_out, raw);
    connect(record->view, "decide-policy", &on_decide_policy, raw);
    connect(record->view, "load-changed", &on_load_changed, raw);
    connect(record->view, "load-failed", &on_load_failed, raw);
    connect(record->view, "load-failed-with-tls-errors", &on_tls_errors, raw);
    connect(record->view, "notify::title", &on_title, raw);
    connect(record->view, "notify::uri", &on_uri, raw);
    connect(record->view, "create", &on_create, raw);
    connect(record->view, "script-dialog", &on_script_dialog, raw);
    connect(record->view, "web-process-terminated", &on_web_process_gone, raw);

    windows_.emplace(config.label, std::move(record));
    gtk_widget_show(as<GtkWidget>(raw->view));
    if (config.visible) gtk_widget_show(raw->window);
    webkit_web_view_load_uri(raw->view, url.href().c_str());
    return {};
  }

  void destroy_window(std::string_view label) override {
    if (WindowRecord* record = find(label)) gtk_widget_destroy(record->window);
  }

  std::expected<void, Error> act(std::string_view label, WindowAction action) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    GtkWindow* window = as<GtkWindow>(record->window);
    switch (action) {
      case WindowAction::show:
        gtk_widget_show(record->window);
        break;
      case WindowAction::hide:
        gtk_widget_hide(record->window);
        break;
      case WindowAction::set_focus:
        gtk_window_present(window);
        break;
      case WindowAction::unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowAction::minimize:
        gtk_window_iconify(window);
        break;
      case WindowAction::maximize:
        gtk_window_maximize(window);
        break;
      case WindowAction::unmaximize:
        gtk_window_unmaximize(window);
        break;
      case WindowAction::start_dragging:
        start_dragging(*record);
        break;
      case WindowAction::close:
        if (auto core = this->core()) core->request_close(record->label);
        break;
      case WindowAction::destroy:
        gtk_widget_destroy(record->window);
        break;
    }
    return {};
  }

  std::expected<bool, Error> flag(std::string_view label, WindowFlag which) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    switch (which) {
      case WindowFlag::visible:
        return gtk_widget_get_visible(record->window) != FALSE;
      case WindowFlag::minimized:
        return record->minimized;
      case WindowFlag::maximized:
        return gtk_window_is_maximized(as<GtkWindow>(record->window)) != FALSE;
      case WindowFlag::focused:
        return gtk_window_is_active(as<GtkWindow>(record->window)) != FALSE;
    }
    return false;
  }

  std::expected<bool, Error> is_fullscreen(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    GdkWindow* gdk = gtk_widget_get_window(record->window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }

  std::expected<std::string, Error> title(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const char* title = gtk_window_get_title(as<GtkWindow>(record->window));
    return std::string(title != nullptr ? title : "");
  }

  std::expected<support::Url, Error> url(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    return record->url;
  }

  std::expected<void, Error> navigate(std::string_view label, const support::Url& url) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    auto core = this->core();
    // The program's own navigations ask the handler too; a cancelled one is not a failure.
    if (!core || !core->allow_navigation(label, url)) return {};
    if (record = find(label); record == nullptr) return std::unexpected(not_found());
    record->approved = url.href();
    webkit_web_view_load_uri(record->view, url.href().c_str());
    return {};
  }

  std::expected<PhysicalPosition, Error> outer_position(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    if (GdkWindow* gdk = gtk_widget_get_window(record->window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalPosition{scaled(frame.x, scale), scaled(frame.y, scale)};
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(as<GtkWindow>(record->window), &x, &y);
    return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
  }

  std::expected<PhysicalPosition, Error> inner_position(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    int x = 0;
    int y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(record->window)) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(as<GtkWindow>(record->window), &x, &y);
    }
    return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
  }

  std::expected<PhysicalSize, Error> outer_size(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    if (GdkWindow* gdk = gtk_widget_get_window(record->window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{scaled_size(frame.width, scale), scaled_size(frame.height, scale)};
    }
    return inner_size(label);
  }

  std::expected<PhysicalSize, Error> inner_size(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    int width = 0;
    int height = 0;
    gtk_window_get_size(as<GtkWindow>(record->window), &width, &height);
    return PhysicalSize{scaled_size(width, scale), scaled_size(height, scale)};
  }

  std::expected<void, Error> set_position(std::string_view label, PhysicalPosition p) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    gtk_window_move(as<GtkWindow>(record->window), unscaled(p.x, scale), unscaled(p.y, scale));
    return {};
  }

  std::expected<void, Error> set_size(std::string_view label, PhysicalSize size) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    gtk_window_resize(as<GtkWindow>(record->window), std::max(unscaled(size.width, scale), 1),
                      std::max(unscaled(size.height, scale), 1));
    return {};
  }

  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    gtk_window_set_title(as<GtkWindow>(record->window), std::string(title).c_str());
    return {};
  }

  std::expected<void, Error> set_min_size(std::string_view label,
                                          std::optional<PhysicalSize> size) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    const int scale = gtk_widget_get_scale_factor(record->window);
    GdkGeometry hints{};
    hints.min_width = size ? unscaled(size->width, scale) : 0;
    hints.min_height = size ? unscaled(size->height, scale) : 0;
    gtk_window_set_geometry_hints(as<GtkWindow>(record->window), nullptr, &hints,
                                  size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
    return {};
  }

  std::expected<double, Error> scale_factor(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    return static_cast<double>(gtk_widget_get_scale_factor(record->window));
  }

  std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    GdkDisplay* display = gtk_widget_get_display(record->window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(record->window)) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(as<GtkWindow>(record->window), &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return monitor_record(display, monitor);
  }

  std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    GdkDisplay* display = gtk_widget_get_display(record->window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a designated primary output: the first monitor stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    return monitor_record(display, monitor);
  }

  std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return std::unexpected(not_found());
    GdkDisplay* display = gtk_widget_get_display(record->window);
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        out.push_back(monitor_of(monitor, i));
      }
    }
    return out;
  }

  void deliver_event(std::string_view label, const detail::PageEvent& event) override {
    WindowRecord* record = find(label);
    if (record == nullptr) return;
    auto document = record->ledger.callback_document(event.handler);
    if (!document) return;  // the listener's document is gone
    run_in_relay(*record, event_script(*document, event));
  }

  // --- Desktop services ----------------------------------------------------------------------

  std::expected<void, Error> open_url(const support::Url& url) override {
    if (options_.open_url) return options_.open_url(url);
    return detail::Backend::open_url(url);
  }

  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override {
    const GtkButtonsType buttons =
        dialog.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
    // "%s": the text is shown as it is, never read as a format or as markup.
    GtkWidget* widget =
        gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type_of(dialog.kind), buttons,
                               "%s", dialog.text.c_str());
    if (widget == nullptr) return std::unexpected(Error{"the dialog cannot be made"});
    gtk_window_set_title(as<GtkWindow>(widget), dialog.title.c_str());
    const std::uint64_t id = next_dialog_++;
    auto* shown = new ShownMessageDialog{weak_from_this(), id, std::move(answer)};
    // The answer goes with the dialog: when the dialog is destroyed it is freed, uncalled unless
    // a response came first.
    g_signal_connect_data(widget, "response", reinterpret_cast<GCallback>(&on_dialog_response),
                          shown, &drop_message_dialog, GConnectFlags{});
    connect(widget, "destroy", &on_dialog_destroyed, shown);
    dialogs_.emplace(id, widget);
    gtk_widget_show(widget);
    return {};
  }

  std::expected<void, Error> create_menu_item(const detail::MenuItemRecord& item) override {
    return tray_->create_item(item);
  }
  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items) override {
    return tray_->create_menu(menu, items);
  }
  std::expected<void, Error> create_tray(const detail::TrayRecord& tray) override {
    return tray_->create_icon(tray);
  }
  std::expected<void, Error> set_menu_item_text(std::uint64_t item,
                                                std::string_view text) override {
    return tray_->set_text(item, text);
  }

  std::expected<void, Error> register_url_schemes(
      const detail::SchemeRegistration& registration) override {
    if (!options_.registers_url_schemes) return {};
    return detail::Backend::register_url_schemes(registration);
  }
  bool guards_single_instance() const override { return options_.guards_single_instance; }

  // --- For Control -------------------------------------------------------------------------

  WindowRecord* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  const Tray& tray() const { return *tray_; }

  GtkWidget* dialog(std::uint64_t id) const {
    auto it = dialogs_.find(id);
    return it == dialogs_.end() ? nullptr : it->second;
  }
  const std::map<std::uint64_t, GtkWidget*>& dialogs() const { return dialogs_; }

  void ensure_pumping() {
    if (auto core = this->core()) start_pumping(*core);
  }

 private:
  // --- Set-up ----------------------------------------------------------------------------------

  bool ensure_context() {
    if (context_ != nullptr) return true;
    WebKitWebsiteDataManager* data = nullptr;
    std::optional<std::filesystem::path> dir;
    if (!options_.ephemeral) {
      if (auto core = this->core()) {
        if (auto base = core->app().app_data_dir()) dir = *base / "webview";
      }
    }
    if (dir) {
      const auto data_dir = (*dir / "data").string();
      const auto cache_dir = (*dir / "cache").string();
      data = as<WebKitWebsiteDataManager>(
          g_object_new(webkit_website_data_manager_get_type(), "base-data-directory",
                       data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (context_ == nullptr) return false;
    webkit_web_context_register_uri_scheme(context_, kLocalScheme, &serve_local_page, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
    return true;
  }

  static void add_script(WebKitUserContentManager* content, std::string_view source,
                         const char* world) {
    const std::string text(source);
    WebKitUserScript* script =
        world != nullptr
            ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // --- Pumping -----------------------------------------------------------------------------

  static void pump_loop(const std::shared_ptr<Pumper>& pumper) {
    for (;;) {
      detail::Core* core = nullptr;
      {
        std::lock_guard lock(pumper->mutex);
        if (pumper->stopping || pumper->core == nullptr) return;
        core = pumper->core;
      }
      // Safe while the core lives: its shutdown stops and joins this thread first.
      core->wait_for_work(std::chrono::hours(1));
      const bool exiting = core->exit_code().has_value();
      {
        std::unique_lock lock(pumper->mutex);
        if (pumper->stopping) return;
        if (exiting) {
          // Nothing waits for the loop any more; pump now and then for late answers.
          pumper->pumped.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return pumper->stopping; });
          if (pumper->stopping) return;
        }
        pumper->pump_pending = true;
      }
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_pump,
                                 new std::shared_ptr<Pumper>(pumper), drop_pumper);
      std::unique_lock lock(pumper->mutex);
      pumper->pumped.wait(lock, [&] { return pumper->stopping || !pumper->pump_pending; });
    }
  }

  void stop_pumping() {
    {
      std::lock_guard lock(pumper_->mutex);
      pumper_->stopping = true;
      pumper_->core = nullptr;
    }
    pumper_->pumped.notify_all();
    if (pumping_.joinable() && pumping_.get_id() != std::this_thread::get_id()) pumping_.join();
  }

  // --- The local-page scheme -----------------------------------------------------------------

  static void serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto url = support::Url::parse(webkit_uri_scheme_request_get_uri(request));
    std::optional<std::string> body;
    std::string path;
    if (url && url->host() == kLocalHost) {
      path = std::string(url->path());
      if (path.empty() || path == "/") path = "/index.html";
      if (auto core = self->core(); core && core->context().assets)
        body = core->context().assets(path);
    }
    if (!body) {
      GError* error = g_error_new(g_io_error_quark(), G_IO_ERROR_NOT_FOUND, "no such page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto size = static_cast<gssize>(body->size());
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    const std::string type(mime_type_of(path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- The command channel -------------------------------------------------------------------

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string message(text != nullptr ? text : "");
    g_free(text);
    record->owner->page_call(*record, message);
  }

  void page_call(WindowRecord& record, const std::string& message) {
    auto call = read_page_call(message);
    if (!call) {
      const CallFault& fault = call.error();
      if (fault.document && fault.id && record.ledger.admit(*fault.document)) {
        run_in_relay(record,
                     answer_script(*fault.document, *fault.id,
                                   InvokeAnswer{false, nlohmann::json(fault.reason).dump()}));
      }
      return;
    }
    // A document that has been replaced can no longer call.
    if (!record.ledger.admit(call->document)) return;
    if (call->command == "plugin:event|listen") remember_listener(record, *call);
    if (options_.on_page_call) {
      options_.on_page_call(ObservedCall{record.label, call->url.href(), call->command});
    }
    auto core = this->core();
    if (!core) return;
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    core->invoke(record.label, call->url, call->command, std::move(call->body),
                 [weak, label = record.label, document = call->document,
                  id = call->id](InvokeAnswer answer) {
                   if (auto self = weak.lock()) self->answer(label, document, id, answer);
                 });
  }

  static void remember_listener(WindowRecord& record, const PageCall& call) {
    const auto* args = std::get_if<nlohmann::json>(&call.body);
    if (args == nullptr || !args->is_object()) return;
    auto handler = args->find("handler");
    if (handler != args->end() && handler->is_number_unsigned()) {
      record.ledger.remember_callback(handler->get<std::uint64_t>(), call.document);
    }
  }

  void answer(const std::string& label, const std::string& document, std::uint64_t id,
              const InvokeAnswer& answer) {
    WindowRecord* record = find(label);
    // An answer for a document that has been replaced has nowhere to go.
    if (record == nullptr || record->ledger.is_gone(document)) return;
    run_in_relay(*record, answer_script(document, id, answer));
  }

  static void run_in_relay(WindowRecord& record, const std::string& script) {
    webkit_web_view_evaluate_javascript(record.view, script.data(),
                                        static_cast<gssize>(script.size()), kRelayWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // --- Navigation ------------------------------------------------------------------------------

  // Whether the top-level document may become `uri`: once for a URL the handler or the program
  // already allowed, otherwise the window's navigation handler decides.
  bool allow(WindowRecord& record, const char* uri) {
    auto url = support::Url::parse(uri != nullptr ? uri : "");
    if (!url) return false;
    if (record.approved && *record.approved == url->href()) {
      record.approved.reset();
      return true;
    }
    auto core = this->core();
    return core && core->allow_navigation(record.label, *url);
  }

  // WebKitGTK asks about navigations of every frame alike and cannot say which frame a request is
  // for; only the answer to the top-level document's main resource says so for certain. The
  // navigation handler is therefore asked there, before anything of the new document is shown or
  // run; a refusal cancels the load and the old document stays. Addresses the engine cannot load
  // (mailto:, custom schemes) never get a response; the top-level ones end in load-failed below.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    GtkBackend& self = *record->owner;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return FALSE;
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            as<WebKitNavigationPolicyDecision>(decision));
        auto url = support::Url::parse(
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        auto core = self.core();
        if (url && core &&
            core->new_window_requested(record->label, *url) == NewWindowResponse::allow) {
          std::fprintf(stderr, "a new window was allowed, but this backend opens none\n");
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = as<WebKitResponsePolicyDecision>(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const bool allowed = self.allow(*record, uri) &&
                             webkit_response_policy_decision_is_mime_type_supported(response);
        if (allowed) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);  // nothing is downloaded either
        }
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        record->provisional = true;
        record->committed_load = false;
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED: {
        record->provisional = false;
        record->committed_load = true;
        record->loaded = false;
        ++record->commits;
        record->ledger.committed();
        record->approved.reset();
        if (auto url = support::Url::parse(webkit_web_view_get_uri(view))) record->url = *url;
        if (auto core = record->owner->core()) core->document_replaced(record->label);
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        record->provisional = false;
        if (record->committed_load) record->loaded = true;
        break;
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->provisional = false;
    if (error == nullptr) return FALSE;
    if (error->domain == webkit_policy_error_quark()) {
      if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) {
        // A top-level navigation to something the engine cannot show: the handler still hears
        // of it (it may hand it to the desktop); the old document stays either way.
        (void)record->owner->allow(*record, uri);
      }
      return TRUE;  // cancelled by a policy: no error page, the old document stays
    }
    if (error->domain == webkit_network_error_quark() &&
        error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
      return TRUE;
    }
    return FALSE;
  }

  // Development builds may trust one more certificate authority: a page whose certificate that
  // authority issued for its host is loaded again with the certificate allowed for that host.
  static gboolean on_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    GtkBackend& self = *record->owner;
    if (self.extra_ca_ == nullptr || certificate == nullptr || uri == nullptr) return FALSE;
    auto url = support::Url::parse(uri);
    if (!url || url->scheme() != "https" || !url->host()) return FALSE;
    GSocketConnectable* identity = g_network_address_parse_uri(uri, 443, nullptr);
    if (identity == nullptr) return FALSE;
    const GTlsCertificateFlags problems =
        g_tls_certificate_verify(certificate, identity, self.extra_ca_);
    g_object_unref(identity);
    if (problems != 0) return FALSE;
    const std::string host(url->hostname());
    webkit_web_context_allow_tls_certificate_for_host(self.context_, certificate, host.c_str());
    webkit_web_view_load_uri(view, uri);
    return TRUE;
  }

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (auto core = record->owner->core()) {
      core->document_title_changed(record->label, title != nullptr ? title : "");
    }
  }

  // Same-document moves (history.pushState, fragments) change the document's URL; a provisional
  // load's URL is not the document's until it commits.
  static void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (record->provisional) return;
    if (auto url = support::Url::parse(webkit_web_view_get_uri(view))) record->url = *url;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The engine's own script dialogs are never shown: alert and confirm reach the dialog component
  // through its page script, and what still comes this way (a sub-frame, prompt, a page without
  // that component) is answered at once as if dismissed. Leaving a page is never held up.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    } else if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    }
    return TRUE;
  }

  // --- Message dialogs -------------------------------------------------------------------------

  struct ShownMessageDialog {
    std::weak_ptr<GtkBackend> owner;
    std::uint64_t id = 0;
    detail::DialogAnswer answer;
  };

  static GtkMessageType message_type_of(MessageKind kind) {
    switch (kind) {
      case MessageKind::info:
        return GTK_MESSAGE_INFO;
      case MessageKind::warning:
        return GTK_MESSAGE_WARNING;
      case MessageKind::error:
        return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_INFO;
  }

  // OK answers true; Cancel, Escape and the window manager's close button (a delete event, which
  // the dialog turns into a response) answer false.
  static void on_dialog_response(GtkDialog* widget, gint response, gpointer data) {
    auto* shown = static_cast<ShownMessageDialog*>(data);
    shown->answer.answer(response == GTK_RESPONSE_OK);
    gtk_widget_destroy(as<GtkWidget>(widget));
  }

  static void on_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* shown = static_cast<ShownMessageDialog*>(data);
    if (auto owner = shown->owner.lock()) owner->dialogs_.erase(shown->id);
  }

  static void drop_message_dialog(gpointer data, GClosure*) {
    delete static_cast<ShownMessageDialog*>(data);
  }

  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                  gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->ledger.committed();
    if (auto core = record->owner->core()) core->document_replaced(record->label);
    record->approved = record->url.href();
    webkit_web_view_load_uri(view, record->url.href().c_str());
  }

  // --- Window events ---------------------------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (auto core = record->owner->core()) core->request_close(record->label);
    return TRUE;  // the core decides, and destroys through destroy_window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    GtkBackend& self = *record->owner;
    const std::string label = record->label;
    auto it = self.windows_.find(label);
    if (it == self.windows_.end() || it->second.get() != record) return;
    auto owned = std::move(it->second);
    self.windows_.erase(it);
    self.forget(*owned);
    if (auto core = self.core()) core->window_destroyed(label);
  }

  void forget(WindowRecord& record) {
    g_signal_handlers_disconnect_by_data(record.window, &record);
    g_signal_handlers_disconnect_by_data(record.view, &record);
    g_signal_handlers_disconnect_by_data(record.content, &record);
    g_object_unref(record.content);
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    (void)widget;
    const std::pair position{event->x, event->y};
    const std::pair size{event->width, event->height};
    auto core = record->owner->core();
    if (record->last_position && *record->last_position != position && core) {
      core->notify_window_event(record->label, WindowEvent::Kind::moved);
    }
    if (record->last_size && *record->last_size != size && core) {
      core->notify_window_event(record->label, WindowEvent::Kind::resized);
    }
    record->last_position = position;
    record->last_size = size;
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (auto core = record->owner->core()) {
      core->notify_window_event(record->label, WindowEvent::Kind::focused);
    }
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (auto core = record->owner->core()) {
      core->notify_window_event(record->label, WindowEvent::Kind::unfocused);
    }
    return FALSE;
  }

  // A drag needs the press that starts it: the pointer's current position and the first button.
  static void start_dragging(WindowRecord& record) {
    GdkWindow* gdk = gtk_widget_get_window(record.window);
    if (gdk == nullptr) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(as<GtkWindow>(record.window), 1, x, y, GDK_CURRENT_TIME);
  }

  std::optional<Monitor> monitor_record(GdkDisplay* display, GdkMonitor* monitor) const {
    if (monitor == nullptr) return std::nullopt;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) return monitor_of(monitor, i);
    }
    return monitor_of(monitor, 0);
  }

  void menu_chosen(std::string id) {
    if (auto core = this->core()) core->menu_event(MenuEvent{.id = std::move(id)});
  }
  void tray_clicked(TrayIconEvent event) {
    if (auto core = this->core()) core->tray_icon_event(event);
  }

  const Options options_;
  const std::thread::id gtk_thread_;
  std::shared_ptr<Pumper> pumper_;
  std::thread pumping_;
  std::optional<std::stop_callback<std::function<void()>>> stop_pumping_on_shutdown_;
  WebKitWebContext* context_ = nullptr;  // made with the first window
  GTlsCertificate* extra_ca_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;  // GTK thread only
  std::map<std::uint64_t, GtkWidget*> dialogs_;  // open message dialogs; GTK thread only
  std::uint64_t next_dialog_ = 1;                // GTK thread only
  std::unique_ptr<Tray> tray_;
};

// --- Entry points --------------------------------------------------------------------------------

bool open_display() {
  static std::once_flag once;
  static bool opened = false;
  std::call_once(once, [] { opened = gtk_init_check(nullptr, nullptr) != FALSE; });
  return opened;
}

std::shared_ptr<detail::Backend> make_backend(Options options) {
  return std::make_shared<GtkBackend>(std::move(options));
}

std::shared_ptr<detail::Backend> make_desktop_backend() {
  if (support::get_env("BRAMBLETON_BACKEND") == "headless") return nullptr;
  const auto has = [](std::string_view name) {
    auto value = support::get_env(name);
    return value && !value->empty();
  };
  if (!has("DISPLAY") && !has("WAYLAND_DISPLAY")) return nullptr;
  if (!open_display()) {
    std::fprintf(stderr, "the display cannot be opened; running without windows\n");
    return nullptr;
  }
  Options options;
  options.extra_ca_file = support::extra_ca_from_environment();
  return make_backend(std::move(options));
}

// --- Control -------------------------------------------------------------------------------------

class Control::Impl {
 public:
  explicit Impl(std::shared_ptr<GtkBackend> gtk_backend) : backend(std::move(gtk_backend)) {}
  std::shared_ptr<GtkBackend> backend;
};

Control::Control(std::shared_ptr<detail::Backend> backend)
    : impl_(std::make_shared<Impl>(std::dynamic_pointer_cast<GtkBackend>(backend))) {}

bool Control::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  if (impl_->backend) impl_->backend->ensure_pumping();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Bounded so that the deadline is checked even when nothing happens.
    guint timer = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (g_main_context_find_source_by_id(nullptr, timer) != nullptr) g_source_remove(timer);
  }
  return true;
}

std::expected<nlohmann::json, Error> Control::evaluate(std::string_view label,
                                                       std::string_view body,
                                                       std::chrono::milliseconds limit) const {
  if (!impl_->backend) return std::unexpected(Error{"not a GTK backend"});
  WindowRecord* record = impl_->backend->find(label);
  if (record == nullptr) return std::unexpected(not_found());
  struct Outcome {
    bool done = false;
    std::expected<nlohmann::json, Error> value = nlohmann::json();
  };
  auto outcome = std::make_shared<Outcome>();
  const std::string source(body);
  webkit_web_view_call_async_javascript_function(
      record->view, source.data(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* held = static_cast<std::shared_ptr<Outcome>*>(data);
        Outcome& out = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            as<WebKitWebView>(object), result, &error);
        if (value == nullptr) {
          out.value = std::unexpected(Error{error != nullptr ? error->message : "script failed"});
        } else {
          gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          auto parsed = nlohmann::json::parse(json != nullptr ? json : "null", nullptr, false);
          out.value = parsed.is_discarded() ? nlohmann::json() : parsed;
          g_free(json);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        out.done = true;
        delete held;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pump_until([&] { return outcome->done; }, limit)) {
    return std::unexpected(Error{"the script did not finish in time"});
  }
  return outcome->value;
}

std::uint64_t Control::commits(std::string_view label) const {
  WindowRecord* record = impl_->backend ? impl_->backend->find(label) : nullptr;
  return record != nullptr ? record->commits : 0;
}

bool Control::loaded(std::string_view label) const {
  WindowRecord* record = impl_->backend ? impl_->backend->find(label) : nullptr;
  return record != nullptr && record->loaded;
}

std::vector<std::string> Control::menu_item_texts(std::string_view id) const {
  if (!impl_->backend) return {};
  return impl_->backend->tray().shown_texts(id);
}

bool Control::choose_menu_item(std::string_view id) const {
  return impl_->backend && impl_->backend->tray().choose(id);
}

namespace {

// A button's label as shown: mnemonic underscores dropped ("_OK" -> "OK", "__" -> "_").
std::string shown_label(const char* label) {
  std::string out;
  for (const char* c = label; c != nullptr && *c != '\0'; ++c) {
    if (*c == '_') {
      if (c[1] != '_') continue;
      ++c;
    }
    out.push_back(*c);
  }
  return out;
}

std::vector<std::pair<std::string, GtkWidget*>> dialog_buttons(GtkWidget* widget) {
  std::vector<std::pair<std::string, GtkWidget*>> out;
  for (const gint response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(as<GtkDialog>(widget), response);
    if (button != nullptr) {
      out.emplace_back(shown_label(gtk_button_get_label(as<GtkButton>(button))), button);
    }
  }
  return out;
}

// The text of the dialog's primary label, as drawn (markup, if any, already applied).
std::string dialog_text(GtkWidget* widget) {
  GtkWidget* area = gtk_message_dialog_get_message_area(as<GtkMessageDialog>(widget));
  GList* children = gtk_container_get_children(as<GtkContainer>(area));
  std::string text;
  for (GList* child = children; child != nullptr; child = child->next) {
    if (g_type_check_instance_is_a(static_cast<GTypeInstance*>(child->data),
                                   gtk_label_get_type()) != FALSE) {
      text = gtk_label_get_text(as<GtkLabel>(static_cast<GtkWidget*>(child->data)));
      break;
    }
  }
  g_list_free(children);
  return text;
}

}  // namespace

std::vector<ShownDialog> Control::dialogs() const {
  std::vector<ShownDialog> out;
  if (!impl_->backend) return out;
  for (const auto& [id, widget] : impl_->backend->dialogs()) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(widget, "message-type", &type, nullptr);
    const char* title = gtk_window_get_title(as<GtkWindow>(widget));
    ShownDialog shown{.id = id,
                      .title = title != nullptr ? title : "",
                      .text = dialog_text(widget),
                      .buttons = {},
                      .kind = type == GTK_MESSAGE_WARNING ? MessageKind::warning
                              : type == GTK_MESSAGE_ERROR ? MessageKind::error
                                                          : MessageKind::info};
    for (auto& [label, button] : dialog_buttons(widget)) shown.buttons.push_back(label);
    out.push_back(std::move(shown));
  }
  return out;
}

bool Control::click_dialog_button(std::uint64_t id, std::string_view label) const {
  GtkWidget* widget = impl_->backend ? impl_->backend->dialog(id) : nullptr;
  if (widget == nullptr) return false;
  for (auto& [shown, button] : dialog_buttons(widget)) {
    if (shown == label) {
      gtk_button_clicked(as<GtkButton>(button));
      return true;
    }
  }
  return false;
}

bool Control::close_dialog(std::uint64_t id) const {
  GtkWidget* widget = impl_->backend ? impl_->backend->dialog(id) : nullptr;
  if (widget == nullptr) return false;
  gtk_window_close(as<GtkWindow>(widget));
  return true;
}

}  // namespace framework::gtk
