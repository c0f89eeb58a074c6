// The yardstick for our command channel: a bare WebKitGTK program with one user script (a page
// object whose invoke posts a message) and one message handler that answers through script
// evaluation, in the page's own world. It shows the benchmark's page from the same kind of local
// scheme and measures it with the same script; gtk_channel_bench runs it beside our channel.
//
//   bare_webkit_channel <start time, ms since the epoch>   prints one line of JSON
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/channel_figures.hpp"

namespace {

using nlohmann::json;

// What a minimal program injects: the page's call object, answered by a global function.
constexpr const char* kUserScript = R"js((function () {
  var handler = window.webkit.messageHandlers.channel, pending = new Map(), next = 1;
  window.__bareAnswer = function (id, ok, value) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };
  window.__DESKTOP_CHANNEL__ = {
    invoke: function (command, args) {
      return new Promise(function (resolve, reject) {
        var id = next++;
        pending.set(id, {resolve: resolve, reject: reject});
        handler.postMessage(JSON.stringify({i: id, c: command, a: args === undefined ? {} : args}));
      });
    },
  };
})();)js";

// State shared by the callbacks. It lives on main's stack and is passed to them by address, which
// holds because they run inside the main loop that main itself waits in. `spawned_at` is in
// milliseconds since the epoch. `status` starts as failure and turns 0 only once a result line has
// been printed, so a timeout or a script error exits with 1.
struct Run {
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  double spawned_at = 0;
  bool measuring = false;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  int status = 1;
};

// Answers every URI of the scheme with the same page, whatever its path. Each object takes its own
// reference to the one it wraps, so the local references are dropped here.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string page = channel_bench::kPage;
  GBytes* bytes = g_bytes_new(page.data(), page.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Echoes a call's arguments back as its answer. The handler returns nothing to the page, so the
// reply is a script that calls `__bareAnswer` with the call's id.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  // With exceptions turned off, malformed text gives a discarded value, which the object test
  // below rejects.
  const json message = json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object()) return;
  const json& args = message["a"];
  // Only the sequential calls are timed: 1,001 arrivals give 1,000 round trips. The page's first
  // call and the concurrent ones carry other keys.
  if (args.contains("sequential")) run.arrivals.push_back(std::chrono::steady_clock::now());
  // JSON is written straight in as script literals: id 2 with {"sequential":0} becomes
  // `window.__bareAnswer(2,true,{"sequential":0});`.
  const std::string answer =
      "window.__bareAnswer(" + message["i"].dump() + ",true," + args.dump() + ");";
  // The null world name selects the page's own script world, where `__bareAnswer` is defined;
  // without a callback the evaluation's result is dropped.
  webkit_web_view_evaluate_javascript(run.view, answer.data(), static_cast<gssize>(answer.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs once the measuring script's promise settles, so on success all its calls have been answered
// and `arrivals` is complete.
void on_measured(GObject* object, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object),
                                                                          result, &error);
  if (value != nullptr) {
    gchar* text = jsc_value_to_json(value, 0);
    const json measured = json::parse(text != nullptr ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(value);
    if (measured.is_object() && measured["firstAnswerAt"].is_number()) {
      // Both times count milliseconds since the epoch, the page's being `timeOrigin` plus `now()`:
      // 5250 less a start of 5000 gives 250 ms.
      const double startup = measured["firstAnswerAt"].get<double>() - run.spawned_at;
      std::printf("%s\n", channel_bench::summary(channel_bench::round_trips(run.arrivals),
                                                 measured["concurrentMs"].get<double>(), startup)
                              .dump()
                              .c_str());
      run.status = 0;
    }
  }
  if (error != nullptr) {
    std::fprintf(stderr, "bare_webkit_channel: %s\n", error->message);
    g_error_free(error);
  }
  // Success and failure both end the loop; `status` tells them apart.
  g_main_loop_quit(run.loop);
}

// Starts the measurement at the first finished load. The flag keeps a later load from starting a
// second one, whose arrivals would mix with the first's.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run.measuring) return;
  run.measuring = true;
  const std::string measure = channel_bench::kMeasure;
  // The text becomes the body of an async function, which is why it may use `await` and `return`
  // at its top level.
  webkit_web_view_call_async_javascript_function(view, measure.data(),
                                                 static_cast<gssize>(measure.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_measured, &run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  Run run;
  run.spawned_at = std::strtod(argv[1], nullptr);
  run.loop = g_main_loop_new(nullptr, FALSE);

  // An ephemeral manager keeps website data off the disk, so no run starts with what an earlier
  // one stored.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive unheard. The
  // signal's detail must equal the registered name, which the user script also uses.
  g_signal_connect(content, "script-message-received::channel", G_CALLBACK(on_message), &run);
  webkit_user_content_manager_register_script_message_handler(content, "channel");
  // Injected at document start because the page's inline script calls `invoke` as soon as it is
  // parsed.
  WebKitUserScript* script =
      webkit_user_script_new(kUserScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Context and content manager can only be set while the view is constructed.
  run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load_changed), &run);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(run.view, "app://localhost/index.html");

  // A run whose calls are not all answered fails instead of waiting for ever.
  g_timeout_add_seconds(
      120,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      run.loop);
  g_main_loop_run(run.loop);
  // Destroying the window also destroys the view inside it, before the content manager and context
  // are released.
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(run.loop);
  return run.status;
}
