// Control over a GTK backend for its tests and benchmarks: running the loop, scripts in a window's
// page, the documents' progress, the tray's menus and the open message dialogs as a user sees them.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/backends/gtk/backend.hpp"

namespace framework::gtk {

// Drives a GTK backend from outside, as a test would. Apart from pump_until, the methods first
// check the backend pointer and answer with an error, false, zero or an empty list when it is
// null. Scripts and page progress go through the backend's window look-up, while dialogs are read
// and clicked directly on their widgets, so this belongs on the GTK thread. Results that arrive
// later need the loop to turn: evaluate starts a script through start_evaluate and then runs
// pump_until until the callback has stored the outcome.
class Control::Impl {
 public:
  explicit Impl(std::shared_ptr<GtkBackend> gtk_backend) : backend(std::move(gtk_backend)) {}
  std::shared_ptr<GtkBackend> backend;
};

// The cast gives null for a backend of another kind, which the methods test for; impl_ itself is
// set either way. Sharing ownership keeps the backend alive as long as this control.
Control::Control(std::shared_ptr<detail::Backend> backend)
    : impl_(std::make_shared<Impl>(std::dynamic_pointer_cast<GtkBackend>(backend))) {}

bool Control::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Bounded so that the deadline is checked even when nothing happens.
    guint timer = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    // Blocks until some source has been dispatched. With the 20 ms timer a limit of 50 ms is
    // noticed by about 70 ms, unless a callback itself runs longer.
    g_main_context_iteration(nullptr, TRUE);
    // The iteration may have served another source and left the timer pending, which would pile up
    // timers over the rounds. One that has fired is already gone, and removing it again would make
    // GLib complain, hence the look-up.
    if (g_main_context_find_source_by_id(nullptr, timer) != nullptr) g_source_remove(timer);
  }
  return true;
}

std::expected<nlohmann::json, Error> Control::evaluate(std::string_view label,
                                                       std::string_view body,
                                                       std::chrono::milliseconds limit) const {
  if (!impl_->backend) return std::unexpected(Error{"not a GTK backend"});
  struct Outcome {
    bool done = false;
    std::expected<nlohmann::json, Error> value = nlohmann::json();
  };
  // Shared with the callback, because a script may finish after the time limit, when this function
  // has returned; its result then still has somewhere to go.
  auto outcome = std::make_shared<Outcome>();
  const bool started = start_evaluate(label, body, [outcome](auto value) {
    outcome->value = std::move(value);
    outcome->done = true;
  });
  // A missing backend was ruled out above, so a failure to start comes from the window look-up.
  if (!started) return std::unexpected(detail::window_not_found());
  if (!pump_until([&] { return outcome->done; }, limit)) {
    return std::unexpected(Error{"the script did not finish in time"});
  }
  return outcome->value;
}

// The result tells whether the script was started, not how it ended. The callback gets the outcome
// later, from the main loop, so a caller has to keep the loop running.
bool Control::start_evaluate(std::string_view label, std::string_view body, Evaluated done) const {
  if (!impl_->backend) return false;
  auto started = impl_->backend->with_window(label, [&](WindowRecord& record) {
    const std::string source(body);
    // The source is the body of an async function, so a value comes back only through a return
    // statement, and a returned promise is awaited first. The null arguments mean no parameters,
    // the page's main world, no source name and no cancellation.
    webkit_web_view_call_async_javascript_function(
        record.view, source.data(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          // Takes back the callback allocated when the script was started, so it is freed on each
          // way out.
          std::unique_ptr<Evaluated> held(static_cast<Evaluated*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              as<WebKitWebView>(object), result, &error);
          std::expected<nlohmann::json, Error> out = nlohmann::json();
          // No value means that the script threw or could not be run; the message is then taken
          // from the error, if there is one.
          if (value == nullptr) {
            out = std::unexpected(Error{error != nullptr ? error->message : "script failed"});
          } else {
            // Undefined has no JSON form, so it is reported as JSON null, as is a value for which
            // the conversion gives no text.
            gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            // Parsing is told not to throw, as an exception would have to pass through the C code
            // calling this; unreadable text gives a discarded value, which becomes null.
            auto parsed = nlohmann::json::parse(json != nullptr ? json : "null", nullptr, false);
            out = parsed.is_discarded() ? nlohmann::json() : parsed;
            g_free(json);
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          (*held)(std::move(out));
        },
        new Evaluated(std::move(done)));
  });
  return started.has_value();
}

// Zero stands for an unknown window as well as for one without a committed document. To wait for a
// navigation, take the count before it and pump until it has grown.
std::uint64_t Control::commits(std::string_view label) const {
  if (!impl_->backend) return 0;
  return impl_->backend->with_window(label, [](WindowRecord& record) { return record.commits; })
      .value_or(0);
}

bool Control::loaded(std::string_view label) const {
  if (!impl_->backend) return false;
  return impl_->backend->with_window(label, [](WindowRecord& record) { return record.loaded; })
      .value_or(false);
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
    // Traced on _Save__As: the first underscore is dropped, and the pair is stepped over to its
    // second one, which is kept, giving Save_As. Looking one character ahead stays in bounds, as
    // the terminator follows the last one.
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
  // The order is OK, then Cancel, however the dialog lays them out; a response without a button is
  // left out. The pointers belong to the dialog and are good only while it exists.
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
  // The message area can also hold a label for the secondary text, so the search stops at the
  // first label.
  for (GList* child = children; child != nullptr; child = child->next) {
    if (g_type_check_instance_is_a(static_cast<GTypeInstance*>(child->data),
                                   gtk_label_get_type()) != FALSE) {
      text = gtk_label_get_text(as<GtkLabel>(static_cast<GtkWidget*>(child->data)));
      break;
    }
  }
  // The list is the caller's to free, but its widgets still belong to the container, so only the
  // links are released.
  g_list_free(children);
  return text;
}

}  // namespace

std::vector<ShownDialog> Control::dialogs() const {
  std::vector<ShownDialog> out;
  if (!impl_->backend) return out;
  for (const auto& [id, widget] : impl_->backend->dialogs()) {
    // Set beforehand so that the kind is defined even if the property is not written. Types other
    // than warning and error, a question for instance, are reported as info.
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
  // Labels are compared as shown, without mnemonics: OK finds a button labelled _OK.
  for (auto& [shown, button] : dialog_buttons(widget)) {
    if (shown == label) {
      // The click runs its handlers at once and they may destroy the dialog, so neither it nor its
      // buttons are touched afterwards.
      gtk_button_clicked(as<GtkButton>(button));
      return true;
    }
  }
  return false;
}

bool Control::close_dialog(std::uint64_t id) const {
  GtkWidget* widget = impl_->backend ? impl_->backend->dialog(id) : nullptr;
  if (widget == nullptr) return false;
  // Asks for closing as the title bar's button would, and GTK carries it out from the main loop.
  // The dialog can therefore still be listed when this returns; pump until it has gone.
  gtk_window_close(as<GtkWindow>(widget));
  return true;
}

}  // namespace framework::gtk
