// The engine behind App and Application: creation, the worker pool and threads, the event loop.
// Windows, the tray and other instances: core_desktop.cpp; page calls and events: core_channel.cpp.
#include "framework/detail/core.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "framework/detail/process.hpp"

namespace framework::detail {
namespace {

// Caps one sleep of the loop, not a task's delay: a task due in three hours is reached after
// several sleeps, each followed by another pump().
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(1);

}  // namespace

// The ranges are spelled out in ASCII, so the locale has no say: "app:file/open-1" passes, while
// "a.b", "a b" and the empty name fail.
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
  // The process's own command line is read only when the registrations bring no arguments; deep
  // links below are looked for in whichever was chosen.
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

// The creating thread counts as the main one only until setup() runs, which puts its own caller in
// its place.
Core::Core(Context context, Builder::Registrations registrations, std::shared_ptr<Backend> backend)
    : context_(std::move(context)),
      registrations_(std::move(registrations)),
      backend_(std::move(backend)),
      main_thread_(std::this_thread::get_id()) {}

// Harmless after an explicit shutdown(): the queues and thread lists were swapped out then, so a
// second pass finds them empty.
Core::~Core() {
  shutdown();
}

// --- Threads ---------------------------------------------------------------------------------

bool Core::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

// Callable from any thread; once stopping_ is set the task is dropped without a word to the
// caller. Both wakes come after the lock is released, so a backend that calls back into this class
// does not meet a held mutex_.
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
  // A negative delay counts as zero, which makes the task due at the next pump().
  const auto due = clock().steady_now() + std::max(delay, std::chrono::nanoseconds::zero());
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    delayed_.emplace(due, std::move(task));  // equal times keep their posting order
    ++delayed_posted_;
    ++wakes_;
  }
  wake_cv_.notify_all();
  backend_->wake();
}

std::size_t Core::delayed_tasks() const {
  std::lock_guard lock(mutex_);
  return delayed_.size();
}

// Only grows: unlike delayed_tasks(), it does not fall when pump() takes a task or shutdown()
// drops the rest.
std::uint64_t Core::delayed_tasks_posted() const {
  std::lock_guard lock(mutex_);
  return delayed_posted_;
}

// Gives nothing before setup is done, since pump() would run nothing yet. A ready task is due now;
// an overdue delayed one yields a time already past.
std::optional<std::chrono::steady_clock::time_point> Core::next_due() const {
  std::lock_guard lock(mutex_);
  if (setup_ != SetupState::done) return std::nullopt;
  if (!ready_.empty()) return clock().steady_now();
  if (!delayed_.empty()) return delayed_.begin()->first;
  return std::nullopt;
}

// Must be called off the main thread, which has to be free to pump the task. True means fn ran to
// its end without throwing. When the application stops, the wait ends with false even if fn is
// still running, so fn must not refer to the caller's locals.
bool Core::run_on_main_and_wait(std::function<void()> fn) {
  struct Done {
    bool finished = false;  // guarded by Core::mutex_
    bool ran = false;       // guarded by Core::mutex_
  };
  // Shared, because the task may still write its outcome after a caller released by the stop has
  // returned.
  auto done = std::make_shared<Done>();
  post([this, done, fn = std::move(fn)] {
    bool ran = true;
    // Caught here rather than left to run_guarded(), which would skip the lines below and leave
    // the caller waiting.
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

// True when a call made now would overtake no ready work, neither queued nor left in a running
// batch. The thread test stands first for a reason: pump() writes batch_left_ without the lock, so
// only the main thread may read it.
bool Core::answers_at_once() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id() && setup_ == SetupState::done && !stopping_ &&
         ready_.empty() && batch_left_ == 0;
}

std::size_t Core::pool_size() {
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown; 0 and 1 become 2, 3 stays 3,
  // and 16 becomes 4.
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
      // Tested before the queue, so a stop wins over tasks still waiting there.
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
  // Held across the start, so a thread is either listed before shutdown() collects the list or
  // refused.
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
    // A failed setup is not retried either: its state never returns to not_run.
    if (setup_ != SetupState::not_run) return std::unexpected("the application was already set up");
    setup_ = SetupState::running;
    main_thread_ = std::this_thread::get_id();
  }
  auto fail = [this](std::string text) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    setup_ = SetupState::failed;
    return std::unexpected(std::move(text));
  };
  // Windows are made before the setup hook runs, so the hook can already work with them.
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
    // From here pump() runs tasks; those posted during setup have been waiting in the queues.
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
    // upper_bound takes in tasks due exactly now: with due times 5, 10, 10 and 12 and now at 10,
    // the first three go, after the ready ones.
    const auto end = delayed_.upper_bound(now);
    for (auto it = delayed_.begin(); it != end; ++it) batch.push_back(std::move(it->second));
    delayed_.erase(delayed_.begin(), end);
  }
  // A task may pump again, so the outer batch's remainder is added in. In the first of three tasks
  // batch_left_ is 2; a nested batch of two sets it to 3, then 2, and leaves it at 2.
  const std::size_t outer = batch_left_;
  std::size_t left = batch.size();
  for (auto& task : batch) {
    {
      // Looked at before each task, as an earlier one may have stopped the application; the lock
      // is not held while a task runs.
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
  // Ready work before setup is done does not cut the sleep short: pump() would refuse it and the
  // loop would spin.
  if (stopping_ || exit_code_ || (!ready_.empty() && setup_ == SetupState::done)) return;
  auto limit = std::min(real_limit, kLongestWait);
  if (!delayed_.empty() && setup_ == SetupState::done) {
    const auto remaining = delayed_.begin()->first - now;
    if (remaining <= std::chrono::nanoseconds::zero()) return;
    // Virtual clocks wake the loop when they advance; the real one by this timeout.
    limit = std::min(limit, std::chrono::duration_cast<std::chrono::nanoseconds>(remaining));
  }
  // The count tells a real wake from a spurious one; a notify without a change to it, a stop or an
  // exit code sends the thread back to sleep.
  const auto seen = wakes_;
  wake_cv_.wait_for(lock, limit, [&] { return stopping_ || exit_code_ || wakes_ != seen; });
}

void Core::run_default_loop() {
  for (;;) {
    // Pumping comes before the test, so an exit requested by a task ends the loop without another
    // sleep.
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

// Only records the code and wakes the loops; threads are stopped in shutdown(). After
// request_exit(3), a later request_exit(0) changes nothing.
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
  // Called with the lock released, since request_exit() takes mutex_ itself.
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
  // Frees threads blocked in run_on_main_and_wait(); a worker waiting there for this thread could
  // otherwise never be joined.
  done_cv_.notify_all();
  runtime_stop_.request_stop();
  std::vector<CachedThread> workers;
  {
    std::lock_guard lock(pool_mutex_);
    pool_stopping_ = true;
    pool.swap(pool_tasks_);
    // Taken out so the joins run without pool_mutex_, which a worker needs to wake and leave
    // worker_loop().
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
  std::vector<CachedThread> threads;
  {
    std::lock_guard lock(owned_mutex_);
    threads_stopping_ = true;
    instance = std::move(single_instance_);
    // Joined below without owned_mutex_, so a thread that calls start_thread() meanwhile gets an
    // error instead of blocking the join.
    threads.swap(threads_);
  }
  instance.reset();
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      // Waits for the thread's task to return, however long that takes.
      thread.join();
    }
  }
  // The dropped tasks die here, outside every lock: their responders may still answer.
}

}  // namespace framework::detail
