// The GTK backend's message dialogs: a GtkMessageDialog without a parent, its answer kept with it
// and given once, or dropped with the dialog.
#include <memory>
#include <utility>

#include "framework/backends/gtk/backend.hpp"

namespace framework::gtk {
namespace {

GtkMessageType message_type_of(MessageKind kind) {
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

}  // namespace

struct GtkBackend::ShownMessageDialog {
  std::weak_ptr<GtkBackend> owner;
  std::uint64_t id = 0;
  detail::DialogAnswer answer;
};

std::expected<void, Error> GtkBackend::show_message_dialog(
    const detail::MessageDialogRecord& dialog, detail::DialogAnswer answer) {
  const GtkButtonsType buttons =
      dialog.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
  // "%s": the text is shown as it is, never read as a format or as markup.
  GtkWidget* widget = gtk_message_dialog_new(
      nullptr, GtkDialogFlags{}, message_type_of(dialog.kind), buttons, "%s", dialog.text.c_str());
  if (widget == nullptr) return std::unexpected(Error{"the dialog cannot be made"});
  gtk_window_set_title(as<GtkWindow>(widget), dialog.title.c_str());
  const std::uint64_t id = next_dialog_++;
  auto* shown = new ShownMessageDialog{weak_from_this(), id, std::move(answer)};
  // The answer goes with the dialog: when the dialog is destroyed it is freed, uncalled unless
  // a response came first.
  g_signal_connect_data(widget, "response", reinterpret_cast<GCallback>(&on_dialog_response), shown,
                        &drop_message_dialog, GConnectFlags{});
  connect(widget, "destroy", &on_dialog_destroyed, shown);
  dialogs_.emplace(id, widget);
  gtk_widget_show(widget);
  return {};
}

// OK answers true; Cancel, Escape and the window manager's close button (a delete event, which
// the dialog turns into a response) answer false.
void GtkBackend::on_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  auto* shown = static_cast<ShownMessageDialog*>(data);
  shown->answer.answer(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(as<GtkWidget>(widget));
}

void GtkBackend::on_dialog_destroyed(GtkWidget*, gpointer data) {
  auto* shown = static_cast<ShownMessageDialog*>(data);
  if (auto owner = shown->owner.lock()) owner->dialogs_.erase(shown->id);
}

void GtkBackend::drop_message_dialog(gpointer data, GClosure*) {
  delete static_cast<ShownMessageDialog*>(data);
}

}  // namespace framework::gtk
