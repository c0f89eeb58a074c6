// The GTK backend's webviews: the web context with the local-page scheme, each window's
// WebKitWebView with its scripts, the command channel's native end, the top-level navigation
// policy, the development CA's TLS exception, and the engine's own dialogs kept from the user.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/backends/gtk/backend.hpp"
#include "support/unicode.hpp"

namespace framework::gtk {
namespace {

constexpr const char* kLocalScheme = "app";
constexpr const char* kLocalHost = "localhost";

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

}  // namespace

// --- The web context and the webview -------------------------------------------------------------

bool GtkBackend::ensure_context() {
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
  webkit_web_context_register_uri_scheme(context_, kLocalScheme, &serve_local_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
  return true;
}

void GtkBackend::make_webview(WindowRecord& record,
                              const WebviewWindowBuilder::Blueprint& blueprint,
                              const detail::Core* core) {
  record.serial = ++records_made_;
  record.content = webkit_user_content_manager_new();
  connect(record.content, "script-message-with-reply-received::channel", &on_script_message,
          &record);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      record.content, kMessageHandler, kRelayWorld);
  add_script(record.content, relay_script(), kRelayWorld);
  add_script(record.content, page_channel_script(), nullptr);
  if (core != nullptr) {
    for (const auto script : detail::component_page_scripts(*core)) {
      add_script(record.content, script, nullptr);
    }
  }
  for (const auto& script : blueprint.initialization_scripts) {
    add_script(record.content, script, nullptr);
  }

  record.view = as<WebKitWebView>(g_object_new(webkit_web_view_get_type(), "web-context", context_,
                                               "user-content-manager", record.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(record.view);
  // Every history step makes a new document, as every other navigation does.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  connect(record.view, "decide-policy", &on_decide_policy, &record);
  connect(record.view, "load-changed", &on_load_changed, &record);
  connect(record.view, "load-failed", &on_load_failed, &record);
  connect(record.view, "load-failed-with-tls-errors", &on_tls_errors, &record);
  connect(record.view, "notify::title", &on_title, &record);
  connect(record.view, "notify::uri", &on_uri, &record);
  connect(record.view, "create", &on_create, &record);
  connect(record.view, "script-dialog", &on_script_dialog, &record);
  connect(record.view, "web-process-terminated", &on_web_process_gone, &record);
}

void GtkBackend::add_script(WebKitUserContentManager* content, std::string_view source,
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

std::expected<support::Url, Error> GtkBackend::url(std::string_view label) {
  return with_window(label, [](WindowRecord& record) { return record.url; });
}

// --- The local-page scheme -----------------------------------------------------------------------

void GtkBackend::serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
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

// --- The command channel -------------------------------------------------------------------------

// Every message is replied to, with the lines for its document that its calls were answered with
// at once (often all of them), so that they need no script of their own.
gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (value == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "no message");
    return TRUE;
  }
  std::string lines;
  if (jsc_value_is_string(value)) {
    if (gchar* text = jsc_value_to_string(value)) {
      lines = record->owner->page_call(*record, text);
      g_free(text);
    }
  }
  if (!support::is_valid_utf8(lines)) lines = support::to_valid_utf8(lines);
  GBytes* bytes = g_bytes_new(lines.data(), lines.size());
  JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

std::string GtkBackend::page_call(WindowRecord& record, std::string_view message) {
  const auto relayed = read_relay_message(message);
  if (!relayed) return {};  // not the relay's: no one to answer
  const std::string document(relayed->document);
  // A document that has been replaced can no longer call.
  if (!record.ledger.admit(document)) return {};
  auto core = this->core();
  if (!core) return {};
  // Copied: a handler may navigate or close the window while the message's calls are served.
  std::optional<support::Url> url;
  if (const support::Url* known = record.ledger.url(document, relayed->url)) url = *known;
  const std::string label = record.label;
  const std::uint64_t serial = record.serial;
  const auto live = [&] {
    WindowRecord* now = find(label);
    return now == &record && now->serial == serial && !record.ledger.is_gone(document);
  };
  // Answers given while the calls are served go back together, after the last of them.
  ++record.holding;
  std::string_view calls = relayed->calls;
  for (;;) {
    const std::size_t end = calls.find('\n');
    serve_call(record, core, document, url, calls.substr(0, end));
    if (end == std::string_view::npos || !live()) break;
    calls.remove_prefix(end + 1);
  }
  if (find(label) != &record || record.serial != serial) return {};
  if (--record.holding > 0) return {};
  // The reply carries the caller's lines; anything else, or lines of a document gone meanwhile,
  // goes the usual way.
  std::string reply;
  if (record.outbox.size() == 1 && record.outbox.front().first == document) {
    if (!record.ledger.is_gone(document)) reply = std::move(record.outbox.front().second);
    record.outbox.clear();
  }
  flush(record);
  return reply;
}

void GtkBackend::serve_call(WindowRecord& record, const std::shared_ptr<detail::Core>& core,
                            const std::string& document, const std::optional<support::Url>& url,
                            std::string_view line) {
  auto call = read_call(line);
  if (call && !url) {
    call = std::unexpected(CallFault{call->id, "the calling page's address cannot be read"});
  }
  if (!call) {
    if (const auto id = call.error().id) {
      answer(record.label, document, *id,
             InvokeAnswer{false, nlohmann::json(call.error().reason).dump()});
    }
    return;
  }
  if (call->command == "plugin:event|listen") remember_listener(record, document, *call);
  if (options_.on_page_call) {
    options_.on_page_call(ObservedCall{record.label, url->href(), call->command});
  }
  std::weak_ptr<GtkBackend> weak = weak_from_this();
  core->invoke(record.label, *url, std::move(call->command), std::move(call->body),
               [weak, label = record.label, document, id = call->id](InvokeAnswer answer) {
                 if (auto self = weak.lock()) self->answer(label, document, id, answer);
               });
}

void GtkBackend::remember_listener(WindowRecord& record, const std::string& document,
                                   const PageCall& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (args == nullptr || !args->is_object()) return;
  auto handler = args->find("handler");
  if (handler != args->end() && handler->is_number_unsigned()) {
    record.ledger.remember_callback(handler->get<std::uint64_t>(), document);
  }
}

void GtkBackend::answer(const std::string& label, const std::string& document, std::uint64_t id,
                        const InvokeAnswer& answer) {
  WindowRecord* record = find(label);
  // An answer for a document that has been replaced has nowhere to go.
  if (record == nullptr || record->ledger.is_gone(document)) return;
  append_answer(lines_for(*record, document), id, answer);
  if (record->holding == 0) flush(*record);
}

void GtkBackend::deliver_event(std::string_view label, const detail::PageEvent& event) {
  WindowRecord* record = find(label);
  if (record == nullptr) return;
  auto document = record->ledger.callback_document(event.handler);
  if (!document) return;  // the listener's document is gone
  append_event(lines_for(*record, *document), event);
  if (record->holding == 0) flush(*record);
}

std::string& GtkBackend::lines_for(WindowRecord& record, const std::string& document) {
  if (record.outbox.empty() || record.outbox.back().first != document) {
    record.outbox.emplace_back(document, std::string());
  }
  return record.outbox.back().second;
}

// Each document's lines in one script, in the order they were given.
void GtkBackend::flush(WindowRecord& record) {
  auto outbox = std::move(record.outbox);
  record.outbox.clear();
  for (const auto& [document, lines] : outbox) {
    if (record.ledger.is_gone(document)) continue;
    const std::string script = delivery_script(document, lines);
    webkit_web_view_evaluate_javascript(record.view, script.data(),
                                        static_cast<gssize>(script.size()), kRelayWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// --- Navigation ----------------------------------------------------------------------------------

std::expected<void, Error> GtkBackend::navigate(std::string_view label, const support::Url& url) {
  if (find(label) == nullptr) return std::unexpected(detail::window_not_found());
  auto core = this->core();
  // The program's own navigations ask the handler too; a cancelled one is not a failure.
  if (!core || !core->allow_navigation(label, url)) return {};
  // The handler may have closed the window.
  return with_window(label, [&url](WindowRecord& record) {
    record.approved = url.href();
    webkit_web_view_load_uri(record.view, url.href().c_str());
  });
}

// Whether the top-level document may become `uri`: once for a URL the handler or the program
// already allowed, otherwise the window's navigation handler decides.
bool GtkBackend::allow(WindowRecord& record, const char* uri) {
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
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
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

gboolean GtkBackend::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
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
gboolean GtkBackend::on_tls_errors(WebKitWebView* view, const char* uri,
                                   GTlsCertificate* certificate, GTlsCertificateFlags,
                                   gpointer data) {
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

// The engine clears the title when a new document starts and reports pages without one as empty;
// neither is a title the page reported, so the window keeps the one it has.
void GtkBackend::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || *title == '\0') return;
  if (auto core = record->owner->core()) core->document_title_changed(record->label, title);
}

// Same-document moves (history.pushState, fragments) change the document's URL; a provisional
// load's URL is not the document's until it commits.
void GtkBackend::on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (record->provisional) return;
  if (auto url = support::Url::parse(webkit_web_view_get_uri(view))) record->url = *url;
}

GtkWidget* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The engine's own script dialogs are never shown: alert and confirm reach the dialog component
// through its page script, and what still comes this way (a sub-frame, prompt, a page without
// that component) is answered at once as if dismissed. Leaving a page is never held up.
gboolean GtkBackend::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  } else if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  return TRUE;
}

void GtkBackend::on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                     gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->ledger.committed();
  if (auto core = record->owner->core()) core->document_replaced(record->label);
  record->approved = record->url.href();
  webkit_web_view_load_uri(view, record->url.href().c_str());
}

}  // namespace framework::gtk
