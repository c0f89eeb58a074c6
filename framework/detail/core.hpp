// The backend-independent engine behind App and Application: registrations, state, the main-thread
// event queue with its delayed tasks, the worker pool, windows by label, page listeners and the
// command channel. Internal to framework/; backends talk to it, src/ never sees it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/deep_link.hpp"
#include "framework/detail/backend.hpp"
#include "framework/detail/cached_thread.hpp"
#include "framework/detail/single_instance.hpp"

namespace framework {

// What a Builder collected; the core keeps it unchanged for the life of the application.
struct Builder::Registrations {
  std::vector<std::string> components;           // in registration order
  std::optional<std::vector<std::string>> args;  // the process's own when not given
  SecondInstanceHandler on_second_instance;
  bool opener_intercepts_links = false;
  CommandHandler invoke_handler;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
  SetupHook setup;
  WindowEventHandler on_window_event;
};

namespace detail {

// Event names and window labels reach page script as keys, so they stay within a small safe
// alphabet: ASCII letters, digits and `-`, `/`, `:`, `_`.
bool is_valid_event_name(std::string_view name);

class Core : public std::enable_shared_from_this<Core> {
 public:
  // The thread calling this is the main thread until setup claims another.
  static std::expected<std::shared_ptr<Core>, Error> create(Context context,
                                                            Builder::Registrations registrations,
                                                            std::shared_ptr<Backend> backend);
  Core(Context context, Builder::Registrations registrations, std::shared_ptr<Backend> backend);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The handle given to setup, listeners and commands. It does not own the core: everything that
  // receives it runs while the core is alive.
  App& app() { return *app_; }
  const Context& context() const { return context_; }
  Authority& authority() { return context_.authority; }
  StateRegistry& state() { return state_; }
  const Builder::Registrations& registrations() const { return registrations_; }
  const std::shared_ptr<Backend>& backend() const { return backend_; }
  Clock& clock() const { return backend_->clock(); }

  // --- Threads -------------------------------------------------------------------------------
  bool on_main_thread() const;
  // Queues a task for the main thread; it runs on a later pump (never before setup).
  void post(Task task);
  void post_after(std::chrono::nanoseconds delay, Task task);
  // The tasks post_after holds that have not run yet, and how many it ever took (the headless
  // backend's tests see through them what waits for time to pass).
  std::size_t delayed_tasks() const;
  std::uint64_t delayed_tasks_posted() const;
  // When the loop should pump next on the backend's clock: now while ready work waits (after
  // setup), the earliest delayed task's due time, or none when nothing waits. A backend's loop
  // keeps one timer by it, re-armed after each pump; wake() covers what is posted meanwhile.
  std::optional<std::chrono::steady_clock::time_point> next_due() const;
  // Runs fn on the main thread and answers its result: at once when already there, else queued
  // and waited for. Answers Error{"the application has stopped"} when the core shuts down first.
  template <class F>
  auto call_on_main(F&& fn) -> decltype(fn());
  void spawn(Task task);
  // A thread of its own, joined by shutdown; answers the system's text when none can start.
  std::expected<void, Error> start_thread(Task task);
  std::stop_token stop_token() const { return runtime_stop_.get_token(); }

  // --- Event loop ----------------------------------------------------------------------------
  // Claims the calling thread as the main thread, creates the configured windows, runs the hook.
  std::expected<void, std::string> setup();
  bool is_set_up() const;
  // Runs the tasks that are due now (on the main thread, after setup); answers how many ran.
  std::size_t pump();
  // Blocks the main thread until work is posted or due, a wake, an exit, or `real_limit` passes.
  void wait_for_work(std::chrono::nanoseconds real_limit);
  // The loop of a backend without a native one: pump, wait, until an exit is requested.
  void run_default_loop();
  void wake();
  void request_exit(int code);
  void request_restart();
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  // Stops the workers and drops queued work; idempotent.
  void shutdown();

  // --- Windows -------------------------------------------------------------------------------
  std::expected<Window, Error> create_window(WebviewWindowBuilder::Blueprint blueprint);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Calls the window's navigation handler for a top-level navigation; true lets it happen.
  bool allow_navigation(std::string_view label, const support::Url& url);
  NewWindowResponse new_window_requested(std::string_view label, const support::Url& url);
  void document_title_changed(std::string_view label, const std::string& title);
  // A new top-level document replaced the old one: the old one's listeners go with it.
  void document_replaced(std::string_view label);
  // A close request (user or Window::close): queued to the window-event listener, which may
  // prevent it; otherwise the backend destroys the window.
  void request_close(std::string label);
  void window_destroyed(std::string_view label);
  // moved, resized, focused, unfocused: queued to the window-event listener.
  void notify_window_event(std::string label, WindowEvent::Kind kind);

  // --- Menus, tray, other instances: queued to their listeners --------------------------------
  void menu_event(MenuEvent event);
  void tray_icon_event(TrayIconEvent event);
  void second_instance(std::vector<std::string> args, std::string cwd);
  // Takes the claimed single instance and hands each later launch to second_instance.
  void serve_single_instance(std::unique_ptr<SingleInstance> instance);
  DeepLink* deep_link() const { return deep_link_.get(); }
  const std::vector<std::string>& args() const { return *registrations_.args; }

  // --- The command channel ------------------------------------------------------------------
  // A call from the top-level document at `page_url` in window `window_label`, handled on the main
  // thread (queued when it arrives elsewhere). `sink` receives the one answer on the main thread:
  // at once when it is given there while nothing queued waits before it, else through the queue.
  void invoke(std::string window_label, const support::Url& page_url, std::string command,
              InvokeBody body, InvokeResponder::Sink sink);

  // --- Events to pages -----------------------------------------------------------------------
  std::expected<void, Error> emit(std::string_view event, const nlohmann::ordered_json& payload);
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     const nlohmann::ordered_json& payload);
  // Used by the event commands (main thread).
  std::uint64_t listen(std::string window_label, std::string event, std::uint64_t handler,
                       nlohmann::json target);
  void unlisten(std::string_view window_label, std::string_view event, std::uint64_t event_id);

 private:
  enum class SetupState { not_run, running, done, failed };
  struct Listener {
    std::string window_label;
    std::string event;
    std::uint64_t handler = 0;
    nlohmann::json target;
  };

  // Runs fn on the main thread and waits; false when the core stopped or fn threw first.
  bool run_on_main_and_wait(std::function<void()> fn);
  // Whether an answer given now may go to its page without the queue: on the main thread, after
  // setup, with no queued task waiting that was posted before it (the order stays the queue's).
  bool answers_at_once() const;
  static std::size_t pool_size();
  void worker_loop();
  void deliver(std::optional<std::string> label, const std::string& event,
               const nlohmann::ordered_json& payload);
  void dispatch_window_event(const std::string& label, WindowEvent& event);
  static void run_guarded(const Task& task, std::string_view what);

  Context context_;
  const Builder::Registrations registrations_;
  StateRegistry state_;
  std::shared_ptr<Backend> backend_;
  std::optional<App> app_;  // non-owning handle, set by create

  mutable std::mutex mutex_;
  std::condition_variable wake_cv_;  // the main loop waits here for work, wakes and exits
  std::condition_variable done_cv_;  // marshalled calls wait here for their result
  std::deque<Task> ready_;           // guarded by mutex_
  std::multimap<std::chrono::steady_clock::time_point, Task> delayed_;  // guarded by mutex_
  std::uint64_t delayed_posted_ = 0;                                    // guarded by mutex_
  std::uint64_t wakes_ = 0;                                             // guarded by mutex_
  bool stopping_ = false;                                               // guarded by mutex_
  SetupState setup_ = SetupState::not_run;                              // guarded by mutex_
  std::optional<int> exit_code_;                                        // guarded by mutex_
  bool restart_ = false;                                                // guarded by mutex_
  std::thread::id main_thread_;                                         // guarded by mutex_
  // Tasks that running pumps (nested ones too) took from the queue and have not run yet. Main
  // thread only: read under mutex_ after the thread has been checked.
  std::size_t batch_left_ = 0;

  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::deque<Task> pool_tasks_;        // guarded by pool_mutex_
  bool pool_stopping_ = false;         // guarded by pool_mutex_
  std::vector<CachedThread> workers_;  // guarded by pool_mutex_; spawn starts them
  std::size_t idle_workers_ = 0;       // guarded by pool_mutex_: waiting for a task
  std::stop_source runtime_stop_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, WebviewWindowBuilder::Blueprint, std::less<>>
      windows_;  // guarded by windows_mutex_

  std::map<std::uint64_t, Listener> listeners_;  // main thread only
  std::uint64_t next_listener_id_ = 1;           // main thread only

  std::unique_ptr<DeepLink> deep_link_;  // set by create, never replaced
  // Guards what the core owns and joins or ends in shutdown.
  std::mutex owned_mutex_;
  std::vector<CachedThread> threads_;                // guarded by owned_mutex_
  bool threads_stopping_ = false;                    // guarded by owned_mutex_
  std::unique_ptr<SingleInstance> single_instance_;  // guarded by owned_mutex_
};

template <class F>
auto Core::call_on_main(F&& fn) -> decltype(fn()) {
  if (on_main_thread()) return fn();
  std::optional<decltype(fn())> result;
  const bool ran = run_on_main_and_wait([&] { result.emplace(fn()); });
  if (!ran || !result) return std::unexpected(Error{"the application has stopped"});
  return std::move(*result);
}

}  // namespace detail
}  // namespace framework
