// The engine behind App and Application: event queue, worker pool, windows, listeners, channel.
#include "framework/detail/core.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "framework/detail/commands.hpp"
#include "framework/process.hpp"

namespace framework::detail {
namespace {

constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(1);

std::expected<support::Url, Error> initial_url(const WebviewUrl& url) {
  std::string text;
  if (url.kind == WebviewUrl::Kind::app) {
    std::string_view path = url.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    text = std::string(Authority::local_origin()) + std::string(path);
  } else {
    text = url.value;
  }
  auto parsed = support::Url::parse(text);
  if (!parsed) return std::unexpected(Error{"invalid window URL `" + url.value + "`"});
  return *parsed;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::expected<std::shared_ptr<Core>, Error> Core::create(Context context,
                                                         Builder::Registrations registrations,
                                                         std::shared_ptr<Backend> backend) {
  if (!backend) return std::unexpected(Error{"no backend to run the application on"});
  if (backend->bound()) return std::unexpected(Error{"the backend already serves an application"});
  if (!registrations.args) registrations.args = own_command_line();
  auto core =
      std::make_shared<Core>(std::move(context), std::move(registrations), std::move(backend));
  // Aliasing with an empty owner: a non-owning pointer, so handlers' copies make no cycle.
  core->app_.emplace(std::shared_ptr<Core>(std::shared_ptr<Core>(), core.get()));
  core->backend_->bind(core);
  if (std::ranges::find(core->registrations_.components, "deep-link") !=
      core->registrations_.components.end()) {
    const Config& config = core->context_.config;
    core->deep_link_ =
        std::make_unique<DeepLink>(DeepLink::configured_schemes(config.plugins), config.identifier,
                                   config.product_name, core->backend_);
    // The launch's own URL is recorded before anyone can listen; the program asks for it later.
    core->deep_link_->handle_cli(core->args());
  }
  return core;
}

Core::Core(Context context, Builder::Registrations registrations, std::shared_ptr<Backend> backend)
    : context_(std::move(context)),
      registrations_(std::move(registrations)),
      backend_(std::move(backend)),
      main_thread_(std::this_thread::get_id()) {}

Core::~Core() {
  shutdown();
}

// --- Threads ---------------------------------------------------------------------------------

bool Core::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

void Core::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // task is destroyed after the lock is released
    ready_.push_back(std::move(task));
    ++wakes_;
  }
  wake_cv_.notify_all();
  backend_->wake();
}

void Core::post_after(std::chrono::nanoseconds delay, Task task) {
  const auto due = clock().steady_now() + std::max(delay, std::chrono::nanoseconds::zero());
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    delayed_.emplace(due, std::move(task));  // equal times keep their posting order
    ++wakes_;
  }
  wake_cv_.notify_all();
  backend_->wake();
}

bool Core::run_on_main_and_wait(std::function<void()> fn) {
  struct Done {
    bool finished = false;  // guarded by Core::mutex_
    bool ran = false;       // guarded by Core::mutex_
  };
  auto done = std::make_shared<Done>();
  post([this, done, fn = std::move(fn)] {
    bool ran = true;
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a main-thread call failed: %s\n", e.what());
      ran = false;
    } catch (...) {
      ran = false;
    }
    {
      std::lock_guard lock(mutex_);
      done->finished = true;
      done->ran = ran;
    }
    done_cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [&] { return done->finished || stopping_; });
  return done->finished && done->ran;
}

bool Core::answers_at_once() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id() && setup_ == SetupState::done && !stopping_ &&
         ready_.empty() && batch_left_ == 0;
}

std::size_t Core::pool_size() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(hardware, 2U, 4U);
}

void Core::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(pool_mutex_);
      ++idle_workers_;
      pool_cv_.wait(lock, [&] { return pool_stopping_ || !pool_tasks_.empty(); });
      --idle_workers_;
      if (pool_stopping_) return;
      task = std::move(pool_tasks_.front());
      pool_tasks_.pop_front();
    }
    run_guarded(task, "a task");
  }
}

void Core::spawn(Task task) {
  {
    std::lock_guard lock(pool_mutex_);
    if (pool_stopping_) return;
    pool_tasks_.push_back(std::move(task));
    // Workers start when queued work outnumbers the idle ones, up to the pool's size: a program
    // that never spawns starts no thread. One that cannot start leaves the task to the workers
    // there are, or to a later start.
    if (pool_tasks_.size() > idle_workers_ && workers_.size() < pool_size()) {
      try {
        workers_.emplace_back([this] { worker_loop(); });
      } catch (const std::system_error& e) {
        std::fprintf(stderr, "a worker could not start: %s\n", e.what());
      }
    }
  }
  pool_cv_.notify_one();
}

std::expected<void, Error> Core::start_thread(Task task) {
  std::lock_guard lock(owned_mutex_);
  if (threads_stopping_) return std::unexpected(Error{"the application has stopped"});
  try {
    threads_.emplace_back([task = std::move(task)] { run_guarded(task, "a thread"); });
  } catch (const std::system_error& e) {
    return std::unexpected(Error{e.code().message()});
  }
  return {};
}

void Core::run_guarded(const Task& task, std::string_view what) {
  // Nothing after start-up ends the process: a throwing task is reported and forgotten.
  try {
    if (task) task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%.*s failed\n", static_cast<int>(what.size()), what.data());
  }
}

// --- Event loop ------------------------------------------------------------------------------

std::expected<void, std::string> Core::setup() {
  {
    std::lock_guard lock(mutex_);
    if (setup_ != SetupState::not_run) return std::unexpected("the application was already set up");
    setup_ = SetupState::running;
    main_thread_ = std::this_thread::get_id();
  }
  auto fail = [this](std::string text) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    setup_ = SetupState::failed;
    return std::unexpected(std::move(text));
  };
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    WebviewWindowBuilder::Blueprint blueprint;
    blueprint.config = config;
    auto made = create_window(std::move(blueprint));
    if (!made) return fail(made.error().message);
  }
  if (registrations_.setup) {
    try {
      auto result = registrations_.setup(app());
      if (!result) return fail(result.error());
    } catch (const std::exception& e) {
      return fail(e.what());
    } catch (...) {
      return fail("the setup hook threw");
    }
  }
  {
    std::lock_guard lock(mutex_);
    setup_ = SetupState::done;
    ++wakes_;
  }
  wake_cv_.notify_all();
  backend_->wake();
  return {};
}

bool Core::is_set_up() const {
  std::lock_guard lock(mutex_);
  return setup_ == SetupState::done;
}

std::size_t Core::pump() {
  const auto now = clock().steady_now();
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || setup_ != SetupState::done || main_thread_ != std::this_thread::get_id()) {
      return 0;
    }
    // Only what is due now: work posted while this batch runs waits for the next pump.
    batch.swap(ready_);
    const auto end = delayed_.upper_bound(now);
    for (auto it = delayed_.begin(); it != end; ++it) batch.push_back(std::move(it->second));
    delayed_.erase(delayed_.begin(), end);
  }
  const std::size_t outer = batch_left_;
  std::size_t left = batch.size();
  for (auto& task : batch) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    batch_left_ = outer + --left;
    run_guarded(task, "a main-thread task");
  }
  batch_left_ = outer;
  return batch.size();
}

void Core::wait_for_work(std::chrono::nanoseconds real_limit) {
  const auto now = clock().steady_now();
  std::unique_lock lock(mutex_);
  if (stopping_ || exit_code_ || (!ready_.empty() && setup_ == SetupState::done)) return;
  auto limit = std::min(real_limit, kLongestWait);
  if (!delayed_.empty() && setup_ == SetupState::done) {
    const auto remaining = delayed_.begin()->first - now;
    if (remaining <= std::chrono::nanoseconds::zero()) return;
    // Virtual clocks wake the loop when they advance; the real one by this timeout.
    limit = std::min(limit, std::chrono::duration_cast<std::chrono::nanoseconds>(remaining));
  }
  const auto seen = wakes_;
  wake_cv_.wait_for(lock, limit, [&] { return stopping_ || exit_code_ || wakes_ != seen; });
}

void Core::run_default_loop() {
  for (;;) {
    pump();
    {
      std::lock_guard lock(mutex_);
      if (exit_code_ || stopping_) return;
    }
    wait_for_work(kLongestWait);
  }
}

void Core::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  wake_cv_.notify_all();
}

void Core::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;  // the first request decides
    exit_code_ = code;
    ++wakes_;
  }
  wake_cv_.notify_all();
  backend_->exit(code);
}

void Core::request_restart() {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    restart_ = true;
  }
  request_exit(0);
}

std::optional<int> Core::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool Core::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

void Core::shutdown() {
  std::deque<Task> ready;
  std::multimap<std::chrono::steady_clock::time_point, Task> delayed;
  std::deque<Task> pool;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready.swap(ready_);
    delayed.swap(delayed_);
  }
  wake_cv_.notify_all();
  done_cv_.notify_all();
  runtime_stop_.request_stop();
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(pool_mutex_);
    pool_stopping_ = true;
    pool.swap(pool_tasks_);
    workers.swap(workers_);
  }
  pool_cv_.notify_all();
  for (auto& worker : workers) {
    if (!worker.joinable()) continue;
    // A task holding the last reference would otherwise join its own thread.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  // Later launches are no longer heard; the lock goes when the guard does.
  std::unique_ptr<SingleInstance> instance;
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(owned_mutex_);
    threads_stopping_ = true;
    instance = std::move(single_instance_);
    threads.swap(threads_);
  }
  instance.reset();
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  // The dropped tasks die here, outside every lock: their responders may still answer.
}

// --- Windows ---------------------------------------------------------------------------------

std::expected<Window, Error> Core::create_window(WebviewWindowBuilder::Blueprint blueprint) {
  return call_on_main([&]() -> std::expected<Window, Error> {
    const std::string label = blueprint.config.label;
    if (!is_valid_event_name(label)) {
      return std::unexpected(Error{"invalid window label `" + label +
                                   "`: use letters, digits and `-`, `/`, `:`, `_`"});
    }
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.contains(label)) {
        return std::unexpected(Error{"a window with label `" + label + "` already exists"});
      }
    }
    auto url = initial_url(blueprint.config.url);
    if (!url) return std::unexpected(url.error());
    if (auto made = backend_->create_window(blueprint, *url); !made) {
      return std::unexpected(made.error());
    }
    {
      std::lock_guard lock(windows_mutex_);
      windows_.insert_or_assign(label, std::move(blueprint));
    }
    return Window(label, backend_);
  });
}

std::optional<Window> Core::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  return Window(std::string(label), backend_);
}

std::vector<Window> Core::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window> out;
  out.reserve(windows_.size());
  for (const auto& [label, blueprint] : windows_) out.emplace_back(label, backend_);
  return out;
}

bool Core::allow_navigation(std::string_view label, const support::Url& url) {
  NavigationHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    handler = it->second.on_navigation;
  }
  if (!handler) return true;
  try {
    return handler(url);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a navigation handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "a navigation handler failed\n");
  }
  return false;  // a failing handler cannot vouch for the page
}

NewWindowResponse Core::new_window_requested(std::string_view label, const support::Url& url) {
  NewWindowHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return NewWindowResponse::deny;
    handler = it->second.on_new_window;
  }
  if (!handler) return NewWindowResponse::deny;
  NewWindowResponse response = NewWindowResponse::deny;
  run_guarded([&] { response = handler(url); }, "a new-window handler");
  return response;
}

void Core::document_title_changed(std::string_view label, const std::string& title) {
  DocumentTitleHandler handler;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    handler = it->second.on_document_title_changed;
  }
  if (!handler) return;
  const Window window(std::string(label), backend_);
  run_guarded([&] { handler(window, title); }, "a document-title handler");
}

void Core::document_replaced(std::string_view label) {
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window_label == label; });
}

void Core::dispatch_window_event(const std::string& label, WindowEvent& event) {
  if (!registrations_.on_window_event) return;
  const Window window(label, backend_);
  run_guarded([&] { registrations_.on_window_event(window, event); }, "a window-event listener");
}

void Core::request_close(std::string label) {
  post([this, label = std::move(label)] {
    {
      std::lock_guard lock(windows_mutex_);
      if (!windows_.contains(label)) return;
    }
    WindowEvent event{.kind = WindowEvent::Kind::close_requested};
    dispatch_window_event(label, event);
    if (event.close_prevented) return;
    {
      std::lock_guard lock(windows_mutex_);
      if (!windows_.contains(label)) return;  // the listener destroyed it already
    }
    backend_->destroy_window(label);
  });
}

void Core::window_destroyed(std::string_view label) {
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    windows_.erase(it);
  }
  document_replaced(label);
  post([this, label = std::string(label)] {
    WindowEvent event{.kind = WindowEvent::Kind::destroyed};
    dispatch_window_event(label, event);
    bool none_left = false;
    {
      std::lock_guard lock(windows_mutex_);
      none_left = windows_.empty();
    }
    // With its last window gone the application has nothing left to show.
    if (none_left) request_exit(0);
  });
}

void Core::notify_window_event(std::string label, WindowEvent::Kind kind) {
  post([this, label = std::move(label), kind] {
    WindowEvent event{.kind = kind};
    dispatch_window_event(label, event);
  });
}

// --- Menus, tray, other instances ------------------------------------------------------------

void Core::menu_event(MenuEvent event) {
  post([this, event = std::move(event)] {
    if (registrations_.on_menu_event) registrations_.on_menu_event(app(), event);
  });
}

void Core::tray_icon_event(TrayIconEvent event) {
  post([this, event] {
    if (registrations_.on_tray_icon_event) registrations_.on_tray_icon_event(app(), event);
  });
}

void Core::second_instance(std::vector<std::string> args, std::string cwd) {
  post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
    if (registrations_.on_second_instance) {
      registrations_.on_second_instance(app(), std::move(args), std::move(cwd));
    }
  });
}

void Core::serve_single_instance(std::unique_ptr<SingleInstance> instance) {
  if (!instance) return;
  // The guard is stopped by shutdown before the core goes, so `this` outlives its thread.
  instance->serve([this](HandOver hand_over) {
    second_instance(std::move(hand_over.args), std::move(hand_over.cwd));
  });
  std::unique_ptr<SingleInstance> refused;
  std::lock_guard lock(owned_mutex_);
  if (threads_stopping_ || single_instance_) {
    refused = std::move(instance);
    return;
  }
  single_instance_ = std::move(instance);
}

// --- The command channel ---------------------------------------------------------------------

void Core::invoke(std::string window_label, const support::Url& page_url, std::string command,
                  InvokeBody body, InvokeResponder::Sink sink) {
  if (!on_main_thread()) {
    post([this, window_label = std::move(window_label), page_url, command = std::move(command),
          body = std::move(body), sink = std::move(sink)]() mutable {
      invoke(std::move(window_label), page_url, std::move(command), std::move(body),
             std::move(sink));
    });
    return;
  }
  // Answers may come from any thread; the page hears them on the main thread, in the order of
  // the queue. One given there with nothing queued before it needs no trip through the queue.
  std::weak_ptr<Core> weak = weak_from_this();
  InvokeResponder responder(command, [weak, sink = std::move(sink)](InvokeAnswer answer) {
    auto core = weak.lock();
    if (!core) return;
    if (core->answers_at_once()) {
      sink(std::move(answer));
      return;
    }
    core->post([sink, answer = std::move(answer)] { sink(answer); });
  });
  auto admitted = context_.authority.check(window_label, page_url, command);
  if (!admitted) {
    responder.reject(admitted.error().message);
    return;
  }
  Invoke call{.app = app(),
              .command = command,
              .webview = Webview{.label = window_label, .window_label = window_label},
              .body = std::move(body),
              .responder = responder,
              .acl = std::move(*admitted)};
  if (command.starts_with("plugin:")) {
    answer_framework_command(*this, call);
    return;
  }
  bool handled = false;
  try {
    handled = registrations_.invoke_handler && registrations_.invoke_handler(call);
  } catch (const std::exception& e) {
    responder.reject(e.what());
    return;
  } catch (...) {
    responder.reject("command " + command + " failed");
    return;
  }
  if (!handled) responder.reject("Command " + command + " not found");
}

// --- Events to pages -------------------------------------------------------------------------

void Core::deliver(std::optional<std::string> label, const std::string& event,
                   const nlohmann::ordered_json& payload) {
  // Copied first: a backend may run page script that listens or unlistens while we deliver.
  std::vector<std::pair<std::uint64_t, Listener>> targets;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (label && listener.window_label != *label) continue;
    targets.emplace_back(id, listener);
  }
  for (const auto& [id, listener] : targets) {
    backend_->deliver_event(
        listener.window_label,
        PageEvent{.event = event, .event_id = id, .handler = listener.handler, .payload = payload});
  }
}

std::expected<void, Error> Core::emit(std::string_view event,
                                      const nlohmann::ordered_json& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(Error{"invalid event name `" + std::string(event) + "`"});
  }
  post([this, event = std::string(event), payload] { deliver(std::nullopt, event, payload); });
  return {};
}

std::expected<void, Error> Core::emit_to(std::string_view label, std::string_view event,
                                         const nlohmann::ordered_json& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(Error{"invalid event name `" + std::string(event) + "`"});
  }
  post([this, label = std::string(label), event = std::string(event), payload] {
    deliver(label, event, payload);
  });
  return {};
}

std::uint64_t Core::listen(std::string window_label, std::string event, std::uint64_t handler,
                           nlohmann::json target) {
  const std::uint64_t id = next_listener_id_++;
  listeners_.emplace(id, Listener{.window_label = std::move(window_label),
                                  .event = std::move(event),
                                  .handler = handler,
                                  .target = std::move(target)});
  return id;
}

void Core::unlisten(std::string_view window_label, std::string_view event, std::uint64_t event_id) {
  auto it = listeners_.find(event_id);
  if (it == listeners_.end()) return;
  // A page removes only its own window's listeners.
  if (it->second.window_label != window_label || it->second.event != event) return;
  listeners_.erase(it);
}

}  // namespace framework::detail
