// The GTK backend's loop: the GLib main loop runs the application, and a pumping thread asks it to
// pump the core whenever the core has work.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/backends/gtk/backend.hpp"

namespace framework::gtk {
namespace {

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

// Queues `fn` for the GTK thread's loop, from any thread. Not g_main_context_invoke: called from a
// thread without a context of its own, that runs `fn` right there whenever the GTK thread is not
// inside the loop, and holds the GTK thread's context meanwhile.
void queue_on_loop(gint priority, GSourceFunc fn, const std::shared_ptr<Pumper>& pumper) {
  g_idle_add_full(priority, fn, new std::shared_ptr<Pumper>(pumper), drop_pumper);
}

}  // namespace

void GtkBackend::run_loop(detail::Core& core) {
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

void GtkBackend::exit(int) {
  // Quit by the loop itself: a quit before g_main_loop_run starts would be forgotten by it.
  queue_on_loop(G_PRIORITY_HIGH, quit_loop, pumper_);
}

void GtkBackend::ensure_pumping() {
  if (auto core = this->core()) start_pumping(*core);
}

// Starts the pumping thread once the core exists; called on the GTK thread.
void GtkBackend::start_pumping(detail::Core& core) {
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

void GtkBackend::pump_loop(const std::shared_ptr<Pumper>& pumper) {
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
    queue_on_loop(G_PRIORITY_DEFAULT, run_pump, pumper);
    std::unique_lock lock(pumper->mutex);
    pumper->pumped.wait(lock, [&] { return pumper->stopping || !pumper->pump_pending; });
  }
}

void GtkBackend::stop_pumping() {
  {
    std::lock_guard lock(pumper_->mutex);
    pumper_->stopping = true;
    pumper_->core = nullptr;
  }
  pumper_->pumped.notify_all();
  if (pumping_.joinable() && pumping_.get_id() != std::this_thread::get_id()) pumping_.join();
}

}  // namespace framework::gtk
