// The GTK backend's class, declared for its sources, one per concept: backend.cpp (making it, the
// desktop services, the entry points), loop.cpp (the GLib loop driving the core), window.cpp (the
// GtkWindow: actions, geometry, window events), monitors.cpp, webview.cpp (the web context, the
// local-page scheme, the command channel's native end, navigation and TLS policy), dialog.cpp
// (message dialogs) and control.cpp (the tests' and benchmarks' control). Private to them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/backends/gtk/channel.hpp"
#include "framework/backends/gtk/gobject.hpp"
#include "framework/backends/gtk/gtk.hpp"
#include "framework/backends/gtk/tray.hpp"
#include "framework/detail/core.hpp"
#include "framework/detail/desktop_backend.hpp"

namespace framework::gtk {

// GTK measures in logical pixels, the framework in physical ones: `scale` physical per logical.
inline std::int32_t scaled(int value, int scale) {
  return static_cast<std::int32_t>(std::int64_t{value} * scale);
}
inline std::uint32_t scaled_size(int value, int scale) {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{value} * scale, 0));
}
inline int unscaled(double value, int scale) {
  return static_cast<int>(std::clamp(std::round(value / std::max(scale, 1)), -1e9, 1e9));
}

class GtkBackend;

// One window: its GTK widgets and what is known of its top-level document. GTK thread only.
struct WindowRecord {
  WindowRecord(GtkBackend* owner_backend, std::string window_label, support::Url first_url)
      : owner(owner_backend), label(std::move(window_label)), url(std::move(first_url)) {}

  GtkBackend* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::uint64_t serial = 0;  // tells this record from a later one of the same label
  DocumentLedger ledger;
  // Answers and events on their way to the page, by document, while `holding` (the calls of one
  // message are being served): they leave together, in order, in one script per document.
  std::vector<std::pair<std::string, std::string>> outbox;
  int holding = 0;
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

class GtkBackend final : public detail::DesktopBackend<WindowRecord>,
                         public std::enable_shared_from_this<GtkBackend> {
 public:
  explicit GtkBackend(Options options);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // --- The loop (loop.cpp) ---------------------------------------------------------------------
  Clock& clock() override { return system_clock(); }
  void wake() override;
  void run_loop(detail::Core& core) override;
  void exit(int code) override;

  // --- Windows (window.cpp) --------------------------------------------------------------------
  std::expected<void, Error> create_window(const WebviewWindowBuilder::Blueprint& blueprint,
                                           const support::Url& url) override;
  void destroy_window(std::string_view label) override;
  std::expected<void, Error> act(std::string_view label, detail::WindowAction action) override;
  std::expected<bool, Error> flag(std::string_view label, detail::WindowFlag which) override;
  std::expected<bool, Error> is_fullscreen(std::string_view label) override;
  std::expected<std::string, Error> title(std::string_view label) override;
  std::expected<PhysicalPosition, Error> outer_position(std::string_view label) override;
  std::expected<PhysicalPosition, Error> inner_position(std::string_view label) override;
  std::expected<PhysicalSize, Error> outer_size(std::string_view label) override;
  std::expected<PhysicalSize, Error> inner_size(std::string_view label) override;
  std::expected<void, Error> set_position(std::string_view label, PhysicalPosition p) override;
  std::expected<void, Error> set_size(std::string_view label, PhysicalSize size) override;
  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override;
  std::expected<void, Error> set_min_size(std::string_view label,
                                          std::optional<PhysicalSize> size) override;
  std::expected<double, Error> scale_factor(std::string_view label) override;

  // --- Monitors (monitors.cpp) -----------------------------------------------------------------
  std::expected<std::optional<Monitor>, Error> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, Error> primary_monitor(std::string_view label) override;
  std::expected<std::vector<Monitor>, Error> available_monitors(std::string_view label) override;

  // --- The webview and its documents (webview.cpp) ---------------------------------------------
  std::expected<support::Url, Error> url(std::string_view label) override;
  std::expected<void, Error> navigate(std::string_view label, const support::Url& url) override;
  void deliver_event(std::string_view label, const detail::PageEvent& event) override;

  // --- Message dialogs (dialog.cpp) ------------------------------------------------------------
  std::expected<void, Error> show_message_dialog(const detail::MessageDialogRecord& dialog,
                                                 detail::DialogAnswer answer) override;

  // --- Desktop services (backend.cpp) ----------------------------------------------------------
  std::expected<void, Error> open_url(const support::Url& url) override;
  std::expected<void, Error> create_menu_item(const detail::MenuItemRecord& item) override;
  std::expected<void, Error> create_menu(std::uint64_t menu,
                                         const std::vector<std::uint64_t>& items) override;
  std::expected<void, Error> create_tray(const detail::TrayRecord& tray) override;
  std::expected<void, Error> set_menu_item_text(std::uint64_t item, std::string_view text) override;

  // --- Look-ups, also for Control ---------------------------------------------------------------
  const Tray& tray() const { return *tray_; }
  GtkWidget* dialog(std::uint64_t id) const {
    auto it = dialogs_.find(id);
    return it == dialogs_.end() ? nullptr : it->second;
  }
  const std::map<std::uint64_t, GtkWidget*>& dialogs() const { return dialogs_; }

 private:
  // --- The loop (loop.cpp) ---------------------------------------------------------------------
  static gboolean on_pump(gpointer data);
  static gboolean on_due(gpointer data);
  // Pumps the core, then sets the timer for what it has due next; GTK thread.
  void pump();

  // --- Windows (window.cpp) --------------------------------------------------------------------
  // The window of `record` as configured, holding its webview, with its signals connected.
  void make_window(WindowRecord& record, const WindowConfig& config, const detail::Core* core);
  void forget(WindowRecord& record);
  static void start_dragging(WindowRecord& record);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);

  // --- The webview (webview.cpp) ---------------------------------------------------------------
  // The web context with its website data and the local-page scheme, made with the first window.
  bool ensure_context();
  // The webview of `record` with the channel's and the pages' scripts, its signals connected.
  void make_webview(WindowRecord& record, const WebviewWindowBuilder::Blueprint& blueprint,
                    const detail::Core* core);
  static void add_script(WebKitUserContentManager* content, std::string_view source,
                         const char* world);
  static void serve_local_page(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  // A message of the relay: its calls, served in order. Answers given meanwhile go together:
  // those for the calling document are answered as the reply's lines.
  std::string page_call(WindowRecord& record, std::string_view message);
  void serve_call(WindowRecord& record, const std::shared_ptr<detail::Core>& core,
                  const std::string& document, const std::optional<support::Url>& url,
                  std::string_view line);
  static void remember_listener(WindowRecord& record, const std::string& document,
                                const PageCall& call);
  void answer(const std::string& label, const std::string& document, std::uint64_t id,
              const InvokeAnswer& answer);
  static std::string& lines_for(WindowRecord& record, const std::string& document);
  static void flush(WindowRecord& record);
  bool allow(WindowRecord& record, const char* uri);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer data);
  static gboolean on_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags, gpointer data);
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data);
  static void on_uri(WebKitWebView* view, GParamSpec*, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                  gpointer data);

  // --- Message dialogs (dialog.cpp) ------------------------------------------------------------
  struct ShownMessageDialog;
  static void on_dialog_response(GtkDialog* widget, gint response, gpointer data);
  static void on_dialog_destroyed(GtkWidget*, gpointer data);
  static void drop_message_dialog(gpointer data, GClosure*);

  // --- The tray's events (backend.cpp) ---------------------------------------------------------
  void menu_chosen(std::string id);
  void tray_clicked(TrayIconEvent event);

  const Options options_;
  const std::thread::id gtk_thread_;
  std::atomic<bool> pump_queued_{false};  // a pump waits on the loop; cleared as it starts
  guint due_timer_ = 0;                   // the timeout for timer_due_, or 0; GTK thread only
  std::optional<std::chrono::steady_clock::time_point> timer_due_;  // GTK thread only
  WebKitWebContext* context_ = nullptr;          // made with the first window; GTK thread only
  GTlsCertificate* extra_ca_ = nullptr;          // set by the constructor, never replaced
  std::uint64_t records_made_ = 0;               // GTK thread only
  std::map<std::uint64_t, GtkWidget*> dialogs_;  // open message dialogs; GTK thread only
  std::uint64_t next_dialog_ = 1;                // GTK thread only
  std::unique_ptr<Tray> tray_;                   // GTK thread only
};

}  // namespace framework::gtk
