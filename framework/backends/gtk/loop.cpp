// The GTK backend's loop: the GLib main loop runs the application. wake() queues one pump of the
// core onto it, and one GLib timeout stands for the core's next delayed task.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "framework/backends/gtk/backend.hpp"

namespace framework::gtk {
namespace {

// What a GLib source holds of the backend: it may outlive it, and then does nothing.
using BackendRef = std::weak_ptr<GtkBackend>;

void drop_backend_ref(gpointer data) {
  delete static_cast<BackendRef*>(data);
}

}  // namespace

void GtkBackend::run_loop(detail::Core& core) {
  // Each wake dispatches a pump, so an exit requested on any thread ends the iteration it waits in.
  while (!core.exit_code()) g_main_context_iteration(nullptr, TRUE);
}

void GtkBackend::exit(int) {
  wake();
}

void GtkBackend::wake() {
  // At most one pump waits on the loop: it clears the flag before it takes the core's work, so
  // work posted after that queues the next one.
  if (pump_queued_.exchange(true)) return;
  // Not g_main_context_invoke: called from a thread without a context of its own, that runs the
  // pump right there, off the main thread, whenever the GTK thread is not inside the loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, on_pump, new BackendRef(weak_from_this()), drop_backend_ref);
}

gboolean GtkBackend::on_pump(gpointer data) {
  if (auto backend = static_cast<BackendRef*>(data)->lock()) {
    backend->pump_queued_.store(false);
    backend->pump();
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkBackend::on_due(gpointer data) {
  if (auto backend = static_cast<BackendRef*>(data)->lock()) {
    backend->due_timer_ = 0;  // this source ends on return
    backend->pump();
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::pump() {
  auto core = this->core();
  if (!core) return;
  core->pump();
  const auto due = core->next_due();
  if (due_timer_ != 0) {
    if (due == timer_due_) return;  // the timer already stands for it
    g_source_remove(due_timer_);
    due_timer_ = 0;
  }
  timer_due_ = due;
  if (!due) return;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock().steady_now());
  const auto interval = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
      left.count(), 0, std::numeric_limits<guint>::max()));
  due_timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, on_due,
                                  new BackendRef(weak_from_this()), drop_backend_ref);
}

}  // namespace framework::gtk
